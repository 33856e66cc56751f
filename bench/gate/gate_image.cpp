/*
 * Builds a boot loader image in two passes, first the stored words in index order, then one named
 * entry per row of the code table.
 */
#include "gate_image.h"

#include "gate_host.h"

namespace bench {

BootLoaderImage hostFlashgateImage(const std::string& namePrefix) {
  BootLoaderImage image;
  for (std::uint32_t i = 0; i < (bss_run - GATE_RUN_OFFSET) / 4; ++i) {
    image.words.push_back(GateStoredWord(i));
  }
  for (std::uint32_t i = 0; i < g_ui32GateCodeCount; ++i) {
    const tGateCode& code = g_psGateCode[i];
    image.entries.push_back(CodeEntry{code.ui32Address, namePrefix + code.pcName, code.pfnEntry});
  }
  return image;
}

}  // namespace bench
