// Internal steps of the profile readers (see common/profile.h).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

enum dlini_bool_t { dliniFalse = 0, dliniTrue = 1 };

// Lines are read in pieces of at most this many characters (longer lines are read as
// several lines); a value is read with at most DLINI_VALUE_MAX characters.
constexpr std::size_t DLINI_LINE_MAX = 3000;
constexpr std::size_t DLINI_VALUE_MAX = 2999;

// An open, locked profile file. Closing the stream releases the lock.
struct dlini_file_closer {
    void operator()(std::FILE* file) const;
};
using dlini_file_t = std::unique_ptr<std::FILE, dlini_file_closer>;

// The path to open: fileName, or "win.ini" when it is null.
std::string dlini_int_ResolveFileName(const char* fileName);

// Opens the file (read-only, or read-write for dliniTrue) and waits for a whole-file
// advisory lock (shared, or exclusive for writing), at most 2 s: a file whose lock
// stays taken by another process is read without it (never written), with one line
// on stderr naming the file, and its next lookups do not wait again until the lock has
// been granted once more. Only a regular file opens (see common/settings_file.h);
// anything else gives no file silently. Prints "INI open failed:" and the reason on
// stderr when the file cannot be opened, once per file; a failed lock gives no file
// silently.
dlini_file_t dlini_int_Open(const std::string& fileName, dlini_bool_t write);
void dlini_int_Close(dlini_file_t& file);

// "[" + section + "]".
std::string dlini_int_CreateResolvedSectionName(const std::string& section);
void dlini_int_DestroyResolvedSectionName(std::string& resolved);

// Reads one line piece of at most DLINI_LINE_MAX characters, its line feed included.
// Returns false at the end of the file when nothing was read, and once the first
// KX_SETTINGS_FILE_MAX bytes have been read.
bool dlini_int_ReadLine(std::FILE* file, std::string& line);

// Positions the file at the line after the section's header; at the end of the file
// rewinds it and returns false.
bool dlini_int_FindSection(std::FILE* file, const std::string& section);

// From the current position, finds the first line beginning with key (case-sensitive)
// and leaves the file at the start of that line. False at the end of the file.
bool dlini_int_FindKey(std::FILE* file, const std::string& key);

// Positions the file just after the first '=' of the key's line; false without one.
bool SeekToKeysValue(std::FILE* file);

// Reads the value (at most DLINI_VALUE_MAX characters), cuts its comment and trailing
// line ends and blanks. False when nothing remains.
bool dlini_int_ReadValue(std::FILE* file, std::string& value);

// Cuts text at its first ';'.
void dlini_int_ChopComment(std::string& text);
// Removes trailing line feeds, carriage returns and blanks.
void dlini_int_ChopCrap(std::string& text);

// Compares upper-case copies of both texts: 0 when equal.
int dlini_int_stricmp(const std::string& a, const std::string& b);
std::string dlini_int_strupr(std::string text);
std::string dlini_int_strlwr(std::string text);

// atoi semantics; a negative result becomes 0.
int dlini_int_StringToPositiveInteger(const std::string& text);
