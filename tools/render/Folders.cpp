#include "Folders.h"

#include <filesystem>
#include <system_error>

bool makeFolders (const juce::File& folder, int& errorNumber)
{
    std::error_code error;
    // create_directories takes a folder that exists by the time it looks as
    // made, at every level: the race between two makers ends well.
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);
    if (folder.isDirectory())
        return true;
    errorNumber = error ? error.value() : ENOTDIR;
    return false;
}

bool makeFolders (const juce::File& folder)
{
    int ignored = 0;
    return makeFolders (folder, ignored);
}
