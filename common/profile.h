// Readers for INI-style profile files (kxlogics.ini, wirello.ini).
//
// Every lookup opens the file anew under a shared advisory lock, so a changed file
// takes effect at the next lookup. Section names compare without regard to case; keys
// compare with regard to case and match as a prefix of the line (blanks may stand
// before '='); the key search runs on past the next section header up to the end of
// the file. ';' starts a comment. Nothing is cached; safe to call from any thread.
#pragma once

// The value of key in section as a non-negative integer (atoi semantics, negative
// values read as 0), or nDefault when the file, section, key or value is missing.
// A null fileName means "win.ini" in the current directory.
int GetPrivateProfileInt(const char* section, const char* key, int nDefault, const char* fileName);

// Copies at most nSize-1 characters of the value (or of lpDefault when there is no
// value; nothing when lpDefault is null) into buffer, terminates it and returns the
// number of characters copied. Returns 0 and leaves buffer untouched when section or
// key is null, the file cannot be opened, buffer is null or nSize is 0 or less.
int GetPrivateProfileString(const char* section, const char* key, const char* lpDefault,
                            char* buffer, int nSize, const char* fileName);
