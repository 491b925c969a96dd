// The form under which Windows opens a file by a name of any length: behind
// the \\?\ prefix a name is not limited to MAX_PATH, and is not parsed
// either ("/", "." and ".." stay as they are), so it must be absolute and in
// its plain form already.
#pragma once

#include <cstddef>

// \\?\ (a name Windows takes as it stands) or \\.\ (a device).
bool namesAWindowsNamespace(const wchar_t* name);

// Characters the longest prefix needs before an absolute name.
inline constexpr size_t longNameRoom = 7;

// Puts the prefix in front of `absolute`, a terminated absolute name with
// backslashes that starts at least longNameRoom characters into its buffer,
// and returns the start of the prefixed name: \\?\C:\... for a drive's name,
// \\?\UNC\server\share\... for \\server\share\.... A name already in one of
// the namespace forms (a device's name, as "NUL" in any folder becomes) is
// returned as it is.
wchar_t* withLongNamePrefix(wchar_t* absolute);
