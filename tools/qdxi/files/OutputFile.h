// A file qdxi writes: made under a temporary name beside its path, every
// write checked, and put in place only when all of it was written. A failed
// or abandoned one is removed, so a full disk or a fault never leaves a
// truncated file, nor harms a file already at the path. The outputs of one
// command go in place together: an old file is kept until every new one is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "KernelHandle.h"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with a message when the file cannot be made there.
    bool Open(const std::string& path, std::string& error);
    // False once any write has failed; the first failure is kept for Commit.
    // A write the platform takes only part of has failed too.
    bool Write(const void* data, size_t count);
    bool Seek(uint64_t offset);
    // Open, and no write has failed.
    bool Ok() const { return file_ && failure_ == 0; }
    const std::string& Path() const { return path_; }
    // Puts the file at its path; false with a message (and nothing left
    // behind) when a write failed or the file cannot be put there.
    bool Commit(std::string& error);
    // Commit for several files at once: each new file replaces its old one,
    // or, when any write failed or any cannot be put in place, every path
    // keeps what it held and nothing new is left.
    static bool CommitTogether(std::initializer_list<OutputFile*> files, std::string& error);
    // Removes what was written; the path keeps what it held.
    void Abandon();

    // What a failed or abandoned write left at path, for messages: "the old
    // PATH is unchanged", or "no PATH was made".
    static std::string OldFileFate(const std::string& path);

    // The whole of bytes to path, or nothing.
    static bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

private:
    void Failed(unsigned long code);
    // Why the platform took unwritten bytes fewer than it was given.
    unsigned long ShortWriteReason(unsigned long lastError, uint64_t unwritten) const;
    // Written, flushed and kept by the system when closed, or false with the message.
    bool Close(std::string& error);
    bool MarkForDeletion(bool deleted);

    std::string path_;
    std::wstring temporary_;
    KernelHandle file_;
    uint64_t position_ = 0;
    unsigned long failure_ = 0;  // the first write's error code, 0 for none
};
