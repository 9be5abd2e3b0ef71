// A device driver's source of time code: a resource of type 6. The process uses one, the
// one the configuration names ("UseResource_TimeCode").
#pragma once

#include <cstdint>

#include "CbResourceTypeBase.h"
#include "FrameRate.h"

class CbTimeCodeResource : public CbResourceTypeBase {
  public:
    CbTimeCodeResource(const NarrowString& name, uint32_t typeId);
    CbTimeCodeResource(const CbTimeCodeResource& other) = default;
    CbTimeCodeResource& operator=(const CbTimeCodeResource& other) = default;

    // The chosen time-code resource, or nullptr when no driver offers the configured one (or
    // no driver manager runs). Chosen once per process; a miss is searched again next time.
    static CbTimeCodeResource* instance();

    // What the driver supplies.
    virtual bool isPresent() = 0;
    // the resource is (or is no longer) the one the process uses
    virtual void setInUse(bool inUse) = 0;
    virtual bool isLocked() = 0;
    // time code of the current frame, as frames since midnight
    virtual uint32_t currentTimeCode() = 0;
    virtual uint32_t userBits() = 0;
    virtual bool isDropFrame() = 0;
    virtual Cb::FrameRate frameRate() = 0;
    virtual bool selectInput(uint32_t input) = 0;
    virtual uint32_t numInputs() = 0;
    virtual bool startGenerator(uint32_t timeCode) = 0;
    virtual void stopGenerator() = 0;
};
