// Common utilities: numbers and numerals, rounding, permutation, addresses, GUIDs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

bool IsIPv4(std::string_view text);
bool IsIntegerText(std::string_view text);
bool IsDecimalText(std::string_view text);
std::string ChineseNumeral(int n);
double RoundDecimals(int decimals, double x);
// Replaces the list with the numbers lo..hi in uniformly random order.
void RandomPermutation(int lo, int hi, std::vector<std::string>& list);
// The process-wide random generator (seeded once).
unsigned RandomBelow(unsigned n);

std::string GetLocalIP();
std::string ResolveHost(std::string_view host);

// A new GUID as text: 38 characters, braces, upper-case hex in groups 8-4-4-4-12.
std::string NewGuidText();

// Replaces the file's contents safely: a temporary file beside it is written, synced and renamed
// over the file, then the directory is synced. On disk when it returns true; on false the old
// file is untouched.
bool ReplaceFileContents(const std::string& path, std::string_view data);
// Writes all of data to the descriptor (retrying short and interrupted writes).
bool WriteAll(int fd, std::string_view data);
// A new file beside path for writing its next contents (tmp gets its name): made with O_EXCL and
// O_NOFOLLOW, so a file or link someone planted at that name is never written through. -1 on failure.
int CreateFileBeside(const std::string& path, std::string& tmp, unsigned mode);

// Equal texts when ASCII letter case is ignored (other bytes compared as they are).
bool SameTextNoCase(std::string_view a, std::string_view b);

// The current local time written with a strftime format ("%H:%M:%S").
std::string LocalTimeFormatted(const char* format);
// A moment (seconds since the epoch) as local time in the strftime format.
std::string LocalTimeText(int64_t seconds, const char* format);
// The day of a date text ("2026-12-15", also with / or . between) as yyyymmdd; 0 when it is not a date.
int DateKey(std::string_view text);
// The first second of a day (yyyymmdd) in local time, or of a day so many days later.
int64_t LocalDayStart(int day, int laterDays = 0);

// Trim of spaces and control characters at both ends (as the old toolkit's Trim: chars <= ' ').
std::string Trim(std::string_view s);

// The shortest decimal text of a number: "2.5", "2", "3.33333333333333" (15 significant digits).
std::string DecimalText(double v);

// The text cut to at most maxBytes bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view text, size_t maxBytes);
// The text cut to at most maxChars characters (as SQL counts a varchar(n) column's length).
std::string CutUtf8Chars(std::string_view text, size_t maxChars);

// A bank is read into hundreds of thousands of heap strings; touching that much fresh memory page
// by page costs more than reading it. Where the system hands out transparent huge pages on request,
// the C library's allocator is asked to use them: it takes that setting only when a process starts,
// so the program starts itself once more with it (same process, same arguments). Call first thing
// in main; returns when nothing is to be done or the restart failed. With oneArena, threads
// allocate from the same heap as the main thread (other arenas do not get huge pages): for a
// process with few threads, such as the desktop program reading a bank on a worker thread.
void PreferHugePageHeap(char** argv, bool oneArena = false);
// Buffers of a few hundred kilobytes to a few megabytes (a question with its picture, a paper, a
// batch of rows, a reply) are made and freed all the time: the allocator keeps them in its heap
// instead of mapping each one, faulting it in page by page and unmapping it again (up to 32 MB a
// buffer; up to 256 MB of freed heap is kept for reuse).
void KeepLargeBuffersInHeap();

}  // namespace lq
