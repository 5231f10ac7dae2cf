// Process entry of the front end: logging set-up, command-line parsing, the
// command span, dispatch and the error report. Returns the exit status.
#pragma once

namespace tessel {

int main_entry(int argc, char** argv);

}  // namespace tessel
