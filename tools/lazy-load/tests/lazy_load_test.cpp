// The stand-ins open a library on the first call of one of its functions and
// hand that call its arguments untouched, variadic and floating-point ones too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/rational.h>

#include "lazy_load.h"
}

namespace {

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(name) != std::string::npos;
}

TEST(LazyLoad, LibraryOpensOnItsFirstCall) {
  ASSERT_FALSE(mapped("libavutil.so")) << "loaded at start";
  // A double in xmm0 and an int in edi pass through the resolver.
  AVRational half = av_d2q(0.5, 100);
  EXPECT_EQ(half.num, 1);
  EXPECT_EQ(half.den, 2);
  EXPECT_TRUE(mapped("libavutil.so"));
  // The second call goes straight to the function.
  AVRational third = av_d2q(1.0 / 3.0, 1000);
  EXPECT_EQ(third.num, 1);
  EXPECT_EQ(third.den, 3);
}

TEST(LazyLoad, VariadicFirstCallKeepsRegistersAndStackArguments) {
  // The first call of av_strlcatf goes through the resolver with ints in all
  // six argument registers and on the stack, and doubles in eight vector
  // registers and on the stack.
  char text[256] = "x";
  av_strlcatf(text, sizeof text, " %d %d %d %d %d %d %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f", 1, 2,
              3, 4, 5, 6, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5);
  EXPECT_STREQ(text, "x 1 2 3 4 5 6 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5");
}

TEST(LazyLoad, MissingLibraryStopsWithItsName) {
  static const char* const names[] = {"nothing_here"};
  void* table[1] = {nullptr};
  dravel_lazy_lib lib{"libdravel-missing.so.1", "/nonexistent/libdravel-missing.so.1", names, table, 1, nullptr};
  EXPECT_DEATH(dravel_lazy_resolve(&lib, 0), "Failed to load libdravel-missing.so.1");
}

TEST(LazyLoad, MissingFunctionStopsWithItsName) {
  static const char* const names[] = {"dravel_no_such_function"};
  void* table[1] = {nullptr};
  dravel_lazy_lib lib{"libc.so.6", "libc.so.6", names, table, 1, nullptr};
  EXPECT_DEATH(dravel_lazy_resolve(&lib, 0), "Failed to find dravel_no_such_function in libc.so.6");
}

#ifdef DRAVEL_EXE
TEST(LazyLoad, ProgramStartsWithoutItsHeavyLibraries) {
  // The loader's own account of the files it opens while the program prints
  // its help and exits.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "lazy-load-ld-debug";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string command = "LD_DEBUG=files LD_DEBUG_OUTPUT=" + (dir / "ld").string() + " " DRAVEL_EXE " --help >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // LD_DEBUG_OUTPUT appends the process id to the name.
  std::stringstream text;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) text << std::ifstream(entry.path()).rdbuf();
  std::filesystem::remove_all(dir);
  std::string loaded = text.str();
  ASSERT_NE(loaded.find("libc.so.6"), std::string::npos) << "no loader output";
  for (const char* heavy : {"libavcodec", "libavformat", "libgtk-3", "libwebkit2gtk", "libpulse", "libX11.so",
                            "libglib-2.0", "libEGL", "libsqlite3"}) {
    EXPECT_EQ(loaded.find(heavy), std::string::npos) << heavy << " loaded at start";
  }
}
#endif

}  // namespace
