// Per-thread COM initialisation. There is no COM on Linux: the object does nothing.
#pragma once

#include "OS.h"
#include "Ptr.h"

namespace Cb {

class ComInitialisor : public OSAllocated {
  public:
    static Ptr<ComInitialisor> create(int threadingStyle);
};

}  // namespace Cb
