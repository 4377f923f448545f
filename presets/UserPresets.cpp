/*
 * Keeps each user preset as one file named after it in a folder under the XDG config home, and
 * reads preset files back into settings. Names pass isUsableName before fileFor turns them into
 * paths. save writes through a temporary file, and load checks the size before it reads. resolve
 * ties these to the factory presets for a name given on a command line.
 */
#include "presets/UserPresets.h"

#include "processor/FactoryPresets.h"

#include <cstdlib>

namespace userPresets
{
namespace
{
// Far beyond any preset (a few hundred bytes): a larger file is not one.
constexpr juce::int64 largestFile = 1 << 16;
} // namespace

juce::File folder()
{
    const char* configHome = std::getenv ("XDG_CONFIG_HOME");
    // The XDG rule: a relative path in the variable is to be ignored.
    const auto base = configHome != nullptr && juce::File::isAbsolutePath (configHome)
                          ? juce::File (configHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("Veltrane").getChildFile ("presets");
}

juce::StringArray names()
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder(), false, juce::String ("*") + fileExtension,
                                                            juce::File::findFiles))
        found.add (entry.getFile().getFileNameWithoutExtension());
    // Natural order: "Preset 2" comes before "Preset 10".
    found.sortNatural();
    return found;
}

bool isUsableName (const juce::String& name)
{
    const auto trimmed = name.trim();
    // Each test rejects a name that would not survive as a file name: " Bass" fails because
    // trimming changes it, ".hidden" fails for its leading dot, and a name with a character
    // createLegalFileName drops or replaces fails the equality.
    return trimmed.isNotEmpty() && trimmed == name && ! name.startsWithChar ('.') && name.length() <= 100
        && juce::File::createLegalFileName (name) == name && ! name.containsAnyOf ("/\\");
}

juce::File fileFor (const juce::String& name)
{
    return folder().getChildFile (name + fileExtension);
}

bool save (const juce::String& name, const juce::String& document, juce::String& error)
{
    if (! isUsableName (name))
    {
        error = "'" + name + "' cannot be a preset's name";
        return false;
    }
    const auto dir = folder();
    if (! dir.createDirectory())
    {
        error = "cannot create " + dir.getFullPathName();
        return false;
    }
    const auto target = fileFor (name);
    // The text goes to a temporary file beside the target first, and only a complete write is
    // moved over the target, so an older preset of that name stays whole when writing fails.
    juce::TemporaryFile temporary (target);
    if (! temporary.getFile().replaceWithText (document) || ! temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + target.getFullPathName();
        return false;
    }
    return true;
}

bool remove (const juce::String& name)
{
    return isUsableName (name) && fileFor (name).deleteFile();
}

bool rename (const juce::String& from, const juce::String& to, juce::String& error)
{
    // The new name is checked before the old preset's existence, so a bad new name is reported
    // even when the old preset is missing.
    if (! isUsableName (to))
    {
        error = "'" + to + "' cannot be a preset's name";
        return false;
    }
    const auto source = fileFor (from), target = fileFor (to);
    if (! isUsableName (from) || ! source.existsAsFile())
    {
        error = "no preset named '" + from + "'";
        return false;
    }
    // A target whose path matches the source apart from case counts as the same file, so a rename
    // that only changes case, such as "bass" to "Bass", goes ahead.
    if (target.exists() && ! target.getFullPathName().equalsIgnoreCase (source.getFullPathName()))
    {
        error = "a preset named '" + to + "' exists already";
        return false;
    }
    if (! source.moveFileTo (target))
    {
        error = "cannot rename " + source.getFullPathName();
        return false;
    }
    return true;
}

std::optional<StoredSettings> load (const juce::File& file, const StoredSettings& fresh, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = file.getFullPathName() + ": no such file";
        return std::nullopt;
    }
    // The size is checked before reading, so no file over 65536 bytes is ever loaded into memory.
    if (file.getSize() > largestFile)
    {
        error = file.getFullPathName() + ": too large for a preset";
        return std::nullopt;
    }
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = file.getFullPathName() + ": cannot be read";
        return std::nullopt;
    }
    auto settings = StoredSettings::fromDocument (bytes.toString(), fresh);
    if (! settings)
        error = file.getFullPathName() + ": not a Veltrane preset";
    return settings;
}

std::optional<StoredSettings> resolve (const juce::String& nameOrFile, const StoredSettings& fresh, juce::String& error)
{
    // A file there first; then the names, factory before the user's (some
    // factory names hold a "/"); a path to nothing says so.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile);
    if (nameOrFile.isNotEmpty() && file.existsAsFile())
        return load (file, fresh, error);
    // A factory name wins over a user preset of the same name.
    const int factory = factoryPresets::find (nameOrFile);
    if (factory >= 0)
        return factoryPresets::settingsOf (factory, fresh);
    if (isUsableName (nameOrFile) && fileFor (nameOrFile).existsAsFile())
        return load (fileFor (nameOrFile), fresh, error);
    // Input that looks like a path, such as "mine/x.xml" with no such file, is passed to load so
    // that the error names the full path that was tried.
    if (nameOrFile.containsChar ('/') || nameOrFile.endsWithIgnoreCase (fileExtension))
        return load (file, fresh, error);
    error = "'" + nameOrFile + "' is no preset file, factory preset or preset in " + folder().getFullPathName();
    return std::nullopt;
}
} // namespace userPresets
