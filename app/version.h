#ifndef KORVIND_APP_VERSION_H
#define KORVIND_APP_VERSION_H

namespace korvind {

constexpr const char* version_text = "$VER: korvind 1.009 (24 Jan 2002)";

}  // namespace korvind

#endif
