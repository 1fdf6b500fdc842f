// Version and build time of the proxies, fixed when the build is configured.
#pragma once

extern const char version_str[];    // "v1.0.0-10"
extern const char build_date_str[]; // "Mar 30 10:18:42 2019"
