// The framework log: lines go to the file named by CB_LOG_FILE (when set) and to a sink that a
// test may install; LogBoth also writes them on standard error.
#pragma once

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogBoth(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports an internal fault (severity 8 = serious); execution continues.
void qa_splat(const char* text, int severity);

// Receives every logged text; console is true for LogBoth and qa_splat. One sink at a time;
// nullptr removes it. Called under the log's lock.
using LogSink = void (*)(void* context, const char* text, bool console);
void setLogSink(LogSink sink, void* context);
