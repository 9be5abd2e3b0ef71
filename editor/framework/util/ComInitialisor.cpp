/*
 * Makes an object that does nothing; the threading style is ignored.
 */
#include "ComInitialisor.h"

namespace Cb {

Ptr<ComInitialisor> ComInitialisor::create(int) { return Ptr<ComInitialisor>(new ComInitialisor); }

}  // namespace Cb
