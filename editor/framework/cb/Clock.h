// Wall-clock milliseconds. A test can pin the value to make seeded choices repeatable.
#pragma once

// milliseconds since 1970, or the pinned value
double msecsNow();

void pinMsecsNow(double ms);
void unpinMsecsNow();
