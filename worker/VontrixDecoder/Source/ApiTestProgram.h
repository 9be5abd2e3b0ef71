// The worker program as a client of the library: "API_TEST_PROGRAM <input> <output folder>"
// drives one project through its whole life and prints what the library returns.
#pragma once

// argv[2] input, argv[3] output folder (argv[4] is accepted and ignored). Returns the process's
// exit code: 0 when the analysis ran to its end, 1 when a step failed.
int RunApiTestProgram(int argc, char** argv);
