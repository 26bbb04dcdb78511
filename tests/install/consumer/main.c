/* A host program built against the installed package alone. */
#include <stdio.h>

#include <wqmd.h>

int main(void) {
  uint32_t up = WqMDStartUp();
  uint32_t set = WqMDSet("OriginalBacklog", "3000");
  uint32_t down = WqMDShutDown();
  printf("start-up %u, set %u, shut-down %u\n", up, set, down);
  return up == WQMD_OK && set == WQMD_OK && down == WQMD_OK ? 0 : 1;
}
