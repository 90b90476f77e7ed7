// A desktop client (off-screen) joined to a real server: the server's bots show with the
// same looks as the player's bird.
#include "child_process.h"
#include "core/platform.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>


namespace flink {
namespace {

using testing::ChildProcess;

TEST(ClientPicture, ShowsTheServersBirds) {
  const std::string dir = FLINK_BUILD_DIR;
  ChildProcess server({testing::flink_program(), "--server", "--bots", "3", "--port", "0"});
  const int port = testing::listening_port(server);
  ASSERT_GT(port, 0) << server.output();
  const std::string out = user_path("client.png");
  ChildProcess shot({dir + "/flink-dev", "hud-shot", out, "--real-time", "--frames", "240", "--size", "320x180",
                     "--connect", "127.0.0.1:" + std::to_string(port)},
                    {"ASAN_OPTIONS=detect_leaks=0", "SDL_VIDEODRIVER=offscreen"});
  ASSERT_EQ(shot.wait_exit(60000), 0) << shot.output();
  for (int id : {100, 101, 102}) EXPECT_TRUE(shot.has_line("[client] bird " + std::to_string(id) + " appeared")) << shot.output();
  EXPECT_NE(shot.output().find("4 birds shown"), std::string::npos) << shot.output();
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(out.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 320);
  stbi_image_free(px);
}

}  // namespace
}  // namespace flink
