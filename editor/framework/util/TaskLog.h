// A task log that the caller of a long operation supplies, held in a Cb::Ptr.
#pragma once

#include "LightweightString.h"

class iTaskLog {
  public:
    virtual ~iTaskLog() = default;
    // fraction done, from 0 to 1, and what is being done
    virtual void progress(double fraction, const WideString& text) = 0;
    virtual void message(const WideString& text, int kind) = 0;
};
