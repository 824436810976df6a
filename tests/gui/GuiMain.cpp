// The GUI test program's entry: GTK needs a display, which the test runner's wrapper provides.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the GUI tests need one (run them through RunWithDisplay.sh)\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
