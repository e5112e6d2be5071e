#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

namespace suite {

// Writes one whole line (the text and a line feed) and flushes it at once.
// A failed write or flush throws FatalError naming the stream.
void printLine(std::FILE* out, std::string_view line);

// Writes a diagnostic line on standard error; the run goes on.
void printWarning(std::string_view line);

// Runs a program body: a FatalError or an exhausted memory ends it with the
// message on standard error (after standard output is flushed) and its status;
// any other exception ends it with its text and status 1.
// A body that returns has its status returned once standard output is flushed.
int runMain(const std::function<int()>& body);

}  // namespace suite
