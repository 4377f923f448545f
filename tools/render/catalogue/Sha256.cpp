/*
 * Computes SHA-256 through OpenSSL's EVP digest interface. Context starts a digest when built,
 * takes bytes through add, and hex finalises it and spells each byte as two lowercase hex digits.
 * ofText hashes a string in one call; ofFile streams the file through a 1 MiB buffer.
 */
#include "Sha256.h"

#include "AudioFiles.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
struct Context
{
    Context() : ctx (EVP_MD_CTX_new()) { EVP_DigestInit_ex (ctx, EVP_sha256(), nullptr); }
    ~Context() { EVP_MD_CTX_free (ctx); }
    void add (const void* data, size_t size) { EVP_DigestUpdate (ctx, data, size); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Finalising ends the digest, so hex belongs once per Context, after every add.
        EVP_DigestFinal_ex (ctx, digest, &length);
        static const char* digits = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i)
        {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 15];
        }
        return text;
    }
    EVP_MD_CTX* ctx;
};
}

std::string sha256::ofText (const std::string& text)
{
    Context c;
    c.add (text.data(), text.size());
    return c.hex();
}

bool sha256::ofFile (const juce::File& file, std::string& digest, std::string& error)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = systemError (file, "cannot be read", errno);
        return false;
    }
    Context c;
    std::vector<char> block (1 << 20);
    for (;;)
    {
        const auto got = ::read (fd, block.data(), block.size());
        // A read cut short by a signal is retried; a short read simply goes round again, and 0
        // marks the end of the file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error = systemError (file, "cannot be read", errno);
            ::close (fd);
            return false;
        }
        if (got == 0)
            break;
        c.add (block.data(), (size_t) got);
    }
    ::close (fd);
    digest = c.hex();
    return true;
}
