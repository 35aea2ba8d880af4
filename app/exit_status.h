// The exit statuses of the vorn command, chosen once: scripts rely on them.
#pragma once

namespace vorn::app {

enum ExitStatus : int {
    kSuccess = 0,
    kCommandFailed = 1,     // a command showed its failure message; nothing written
    kUsage = 2,             // bad options or arguments
    kUnreadable = 3,        // the input is missing or cannot be read
    kNotPdf = 4,            // the input is not a PDF file
    kDamaged = 5,           // the input is damaged beyond repair
    kPassword = 6,          // the input needs a password, or the one given is wrong
    kPageOutOfRange = 7,    // a selected page is not in the document
    kUnknownItem = 8,       // --pick names no item of the plug-in's menu
    kItemDisabled = 9,      // a picked item is disabled for this document
    kCannotWrite = 10,      // the output, a preview or the report cannot be written
    kOutputIsInput = 11,    // the output would replace the input, without --in-place
    kModuleUnusable = 12,   // the plug-in module is missing or refuses to load
    kInternalError = 13,    // vorn itself failed (out of memory, say)
    kReportUnwritten = 14,  // the result was written, the report to standard output was not
    kBeyondLimits = 15,     // a selected page has a box beyond the viewer's numbers
    kLocked = 16,           // --no-wait, and another run is changing the input
};

struct ExitStatusDescription {
    ExitStatus status;
    const char* meaning;
};

inline constexpr ExitStatusDescription kExitStatuses[] = {
    {kSuccess, "success (a \"No more room\" note is not a failure)"},
    {kCommandFailed, "a command failed with the plug-in's error message; nothing written"},
    {kUsage, "bad options or arguments"},
    {kUnreadable, "the input is missing or unreadable"},
    {kNotPdf, "the input is not a PDF file"},
    {kDamaged, "the input is damaged beyond repair"},
    {kPassword, "the input needs a password, or the password is wrong"},
    {kPageOutOfRange, "a selected page is out of range"},
    {kUnknownItem, "--pick names no item of the VORN menu"},
    {kItemDisabled, "a picked item is disabled for this document"},
    {kCannotWrite, "the output, a preview or the report cannot be written"},
    {kOutputIsInput, "the output is the input, and --in-place was not given"},
    {kModuleUnusable, "the plug-in module vorn.api is missing or refuses to load"},
    {kInternalError, "vorn itself failed (out of memory, say)"},
    {kReportUnwritten, "the result was written, but the report could not be written out"},
    {kBeyondLimits, "a selected page has a box beyond the viewer's limit of 32767 pt"},
    {kLocked, "another run is changing the input, and --no-wait was given"},
};

}  // namespace vorn::app
