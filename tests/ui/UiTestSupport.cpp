/*
 * Keeps the demo card's path for the whole process; a failure leaves it empty, so the next call
 * tries again.
 */
#include "UiTestSupport.h"

#include "SharedDemoCard.h"

namespace zm::test {

const std::string& DemoCard() {
  static std::string image;
  if (!image.empty()) return image;
  std::string why;
  image = SharedDemoCard(&why, 3);
  if (image.empty()) ADD_FAILURE() << why;
  return image;
}

}  // namespace zm::test
