// The program tests/consumer builds against the korvind library. Its own
// code must keep the compiler's and the C library's ordinary behaviour (the
// library's floating-point flags and definitions are its own), and a tiny
// image must invert through the public header alone.
#include <korvind/korvind.h>
#include <korvind/version.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(KORVIND_X86)
#error "korvind's KORVIND_X86 reached the consumer's compile"
#endif
#if defined(__NO_MATH_ERRNO__)
#error "-fno-math-errno reached the consumer's compile"
#endif

int main() {
  // With -fno-math-errno an optimising compiler folds this to a NaN and
  // leaves errno alone.
  errno = 0;
  const double nan = std::log(-1.0);
  if (errno != EDOM || !std::isnan(nan)) {
    std::fprintf(stderr, "consumer: std::log(-1.0) left errno %d, not EDOM (%d)\n", errno, EDOM);
    return 1;
  }

  // A flat row of 100s, the command line's defaults: worked by hand in the
  // end-to-end tests as 1924 561 561 1924.
  const std::uint16_t samples[4] = {100, 100, 100, 100};
  std::uint16_t out[4] = {};
  korvind::engine engine;
  const korvind::image_in in{samples, korvind::sample_type::u16, 4, 1, 0};
  const korvind::image_out to{out, korvind::sample_type::u16, 0, 65535};
  const korvind::result r = engine.invert(korvind::settings{}, in, to);
  if (r.error) {
    std::fprintf(stderr, "consumer: %s\n", r.error.message.c_str());
    return 1;
  }
  const std::uint16_t expected[4] = {1924, 561, 561, 1924};
  if (std::memcmp(out, expected, sizeof out) != 0) {
    std::fprintf(stderr, "consumer: inverted to %u %u %u %u, expected 1924 561 561 1924\n", out[0],
                 out[1], out[2], out[3]);
    return 1;
  }

  const char* linked = korvind::version();
  if (std::strcmp(linked, "korvind " KORVIND_VERSION_STRING) != 0) {
    std::fprintf(stderr, "consumer: linked %s, headers say %s\n", linked, KORVIND_VERSION_STRING);
    return 1;
  }
  std::printf("consumer: %s inverted 4 samples as expected; std::log(-1.0) set errno to EDOM\n",
              linked);
  return 0;
}
