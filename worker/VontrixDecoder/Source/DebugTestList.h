// The worker program's developer demonstration: "DEBUG [input [output folder]]" creates a
// project for a test input and analyses it in this very process, then asks the library what
// a host would.
#pragma once

// Returns the library's answer to the final termination question (0).
int RunDebugTestList(int argc, char** argv);
