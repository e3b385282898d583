/*
 * Hands out one shared default skin, built on first use.
 */
#include "SkinRecord.h"

namespace zm {

const SkinRecord& DefaultSkin() {
  static const SkinRecord skin;
  return skin;
}

}  // namespace zm
