// The real yard drawn off-screen from the screenshot command's viewpoint: sky above, lawn
// below, the fountain's water and dome shaders in the middle.
#include "render_fixture.h"

#include "core/log.h"
#include "world/backyard.h"

namespace flink::test {
namespace {

TEST_F(RenderTest, BackyardShowsSkyLawnAndFountain) {
  LogCapture quiet;  // tree scenes may be missing in a bare checkout
  tree.root()->add(std::make_unique<Backyard>());
  add_camera(Vec3(0, 2.0, -6.0), Vec3(0, 1.0, 0));
  Image img = draw(2);
  Rgb sky = mean_rgb(img, 60, 0, 100, 6);
  EXPECT_GT(sky.b, 170);
  EXPECT_GT(sky.b, sky.r + 40);
  Rgb lawn = mean_rgb(img, 0, VIEW_H - 12, VIEW_W, VIEW_H);
  EXPECT_GT(lawn.g, lawn.r + 20);
  EXPECT_GT(lawn.g, lawn.b + 20);
  // The fountain straight ahead is bluish water and grey stone, not lawn.
  Rgb fountain = mean_rgb(img, 72, 62, 88, 74);
  EXPECT_GT(fountain.b, fountain.g - 10);
  for (const std::string& l : quiet.lines()) EXPECT_EQ(l.find("[render]"), std::string::npos) << l;
}

}  // namespace
}  // namespace flink::test
