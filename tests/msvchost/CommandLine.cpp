/*
 * Splits the process's command line into words and sorts them into switches and one library path;
 * an unknown dash word or a second path makes the line invalid.
 */
#include "CommandLine.h"

#include "Text.h"
#include "Win32Api.h"

CommandLine::CommandLine()
{
    // Stands unless a path is given.
    text::Copy(library_, sizeof library_, "Quillmere DXi Adapter.dll");
    const char* cursor = GetCommandLineA();
    char word[260];
    Next(cursor, word, sizeof word);  // the program itself
    bool haveLibrary = false;
    while (Next(cursor, word, sizeof word)) {
        if (text::Equal(word, "--tables-only")) {
            tablesOnly_ = true;
        } else if (text::Equal(word, "--isolated")) {
            isolated_ = true;
        } else if (!haveLibrary && word[0] != '-') {
            text::Copy(library_, sizeof library_, word);
            haveLibrary = true;
        } else {
            valid_ = false;
        }
    }
}

// Quotes are dropped and only shield blanks, so "a b"c becomes a bc. An overlong word is cut to
// size - 1 characters, but the cursor still passes all of it.
bool CommandLine::Next(const char*& cursor, char* word, int size)
{
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    if (*cursor == '\0') return false;
    int n = 0;
    bool quoted = false;
    for (; *cursor != '\0' && (quoted || (*cursor != ' ' && *cursor != '\t')); ++cursor) {
        if (*cursor == '"') {
            quoted = !quoted;
        } else if (n + 1 < size) {
            word[n++] = *cursor;
        }
    }
    word[n] = '\0';
    return true;
}
