#ifndef KORVIND_APP_VERSION_H
#define KORVIND_APP_VERSION_H

namespace korvind {

// The program's banner, byte for byte as it has always read: -version, -help
// and the run report print it. The version of this build is the library's
// korvind::version(), made from project(VERSION) in CMakeLists.txt, which
// -version prints on the line after it.
constexpr const char* version_text = "$VER: korvind 1.009 (24 Jan 2002)";

}  // namespace korvind

#endif
