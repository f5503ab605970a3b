// The host's arguments: [library file name] [--tables-only] [--isolated].
#pragma once

class CommandLine {
public:
    // Parses the process's own command line.
    CommandLine();

    const char* Library() const { return library_; }
    // Only the tables: exports, handler and module slots, ends; no instrument.
    bool TablesOnly() const { return tablesOnly_; }
    // Every instrument in a process of its own, by the user's choice.
    bool Isolated() const { return isolated_; }
    bool Valid() const { return valid_; }

private:
    // Copies the next argument, quotes removed, into word; false at the end.
    bool Next(const char*& cursor, char* word, int size);

    char library_[260];
    bool tablesOnly_ = false;
    bool isolated_ = false;
    bool valid_ = true;
};
