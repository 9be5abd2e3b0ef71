// Process configuration: a properties file ("key=value" lines, '#' starts a comment) named by
// the environment variable CB_CONFIG_FILE. The file is read at each query, so a changed file
// counts at once.
#pragma once

#include "LightweightString.h"

class RegistryConfig {
  public:
    // The value of key (of "section.key" when section is not empty), or defaultValue when the
    // file or the key is missing.
    NarrowString getValue(const NarrowString& key, const NarrowString& defaultValue,
                          const NarrowString& section) const;
};

// The process configuration.
RegistryConfig& GlobalConfig();
