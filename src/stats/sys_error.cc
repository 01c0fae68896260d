// The fixed table behind SysErrorText.
#include "stats/sys_error.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace kw {
namespace {

// Turns a numeric failure code into a fixed English text by binary search in a constant table. The
// table must stay in ascending order of code, because the search relies on it and nothing here
// checks it. It has gaps, so a code between two rows is as unknown as one beyond either end.
struct ErrorRow {
  // The same type as the argument of SysErrorText, so the search compares the two without
  // narrowing; a row's code must fit in 16 signed bits.
  int16_t code;
  // Points to a string literal, which lives as long as the program, so the table owns no memory
  // and can be a compile-time constant.
  const char* text;
};

// Sorted by code.
constexpr ErrorRow kErrorTable[] = {
    {1, "Invalid function"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "Access denied"},
    {6, "Invalid handle"},
    {7, "Arena trashed"},
    {8, "Not enough memory"},
    {9, "Invalid block"},
    {10, "Bad environment"},
    {11, "Bad format"},
    {12, "Invalid access"},
    {13, "Invalid data"},
    {14, "OutOfMemory"},
    {15, "Invalid drive"},
    {16, "Current directory"},
    {17, "Not same device"},
    {18, "No more files"},
    {19, "Write protect"},
    {20, "Bad unit"},
    {21, "Not ready"},
    {22, "Bad command"},
    {23, "Crc"},
    {24, "Bad length"},
    {25, "Seek"},
    {26, "Not DOS disk"},
    {27, "Sector not found"},
    {28, "Out of paper"},
    {29, "Write fault"},
    {30, "Read fault"},
    {31, "Gen failure"},
    {32, "Sharing violation"},
    {33, "Lock violation"},
    {34, "Wrong disk"},
    {36, "Sharing buffer exceeded"},
    {38, "Handle eof"},
    {39, "Handle disk full"},
    {50, "Not supported"},
    {51, "Rem not list"},
    {52, "Dup name"},
    {53, "Bad NetPath"},
    {54, "Network busy"},
    {55, "Dev not exist"},
    {56, "Too many cmds"},
    {57, "Adap hdw err"},
    {58, "Bad net resp"},
    {59, "Unexp net err"},
    {60, "Bad rem adap"},
    {61, "Printq full"},
    {62, "No spool space"},
    {63, "Print cancelled"},
    {64, "Netname deleted"},
    {65, "Network access denied"},
    {66, "Bad dev type"},
    {67, "Bad net name"},
    {68, "Too many names"},
    {69, "Too many sess"},
    {70, "Sharing paused"},
    {71, "Req not accep"},
    {72, "Redir paused"},
    {80, "File exists"},
    {82, "Cannot make"},
    {83, "Fail I24"},
    {84, "Out of structures"},
    {85, "Already assigned"},
    {86, "Invalid password"},
    {87, "Invalid parameter"},
    {88, "Net write fault"},
    {89, "No proc slots"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {110, "File open failed"},
    {112, "Disk full"},
    {150, "Disk is write-protected"},
    {151, "Bad drive request struct length"},
    {152, "Drive not ready"},
    {154, "CRC error in data"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector Not Found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed"},
    {209, "Overlay file read error"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration error"},
    {213, "Collection index out of range"},
    {214, "Collection overflow error"},
    {215, "Arithmetic overflow error"},
    {216, "General Protection fault"},
    {217, "Unhandled exception"},
    {219, "Invalid type cast"},
};

}  // namespace

// Gives the caller a string of its own, copied from the table. No code is refused: 0 and negative
// codes get the fallback text like any other code without a row.
std::string SysErrorText(int16_t code) {
  // Finds the first row whose code is not less than the one asked for. For 5 that is the row of 5
  // itself; for 35, which has no row, it is the row of 36; for 220 it is the end of the table. A
  // row added out of order could make the search miss it or its neighbours.
  const auto* it = std::lower_bound(std::begin(kErrorTable), std::end(kErrorTable), code,
                                    [](const ErrorRow& row, int16_t c) { return row.code < c; });
  // The end test has to come first, as there is no row to read there. The equality test then turns
  // away a gap: 35 stopped at 36, so it falls through to the fallback.
  if (it != std::end(kErrorTable) && it->code == code) return it->text;
  return "Unknown error";
}

}  // namespace kw
