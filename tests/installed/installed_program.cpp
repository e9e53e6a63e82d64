// The README's picture program on the installed package: the library starts, loads the
// picture named by the first argument, draws it once and ends. Exit status 0 when each step
// did what the header says, else the step that failed is printed.
#include <cstdio>

#include "korvel.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  AllowMultipleInstances(1);
  SetRunWhileInactive(1);
  ChangeWindowMode(1);
  if (InitLibrary() != 0) {
    puts("InitLibrary failed");
    return 1;
  }
  GRAPH_LOAD_PARAM load;
  CaptureGraphLoadParam(&load);
  load.fileName = argv[1];
  int picture = LoadGraphCore(&load, 0, 0);
  int width = 0, height = 0;
  int status = 0;
  if (picture == -1 || GetGraphOrScreenSize(picture, &width, &height) != 0 || width != 5 || height != 3) {
    printf("the picture did not load as 5 x 3 (handle %d, %d x %d)\n", picture, width, height);
    status = 1;
  } else if (SelectDrawTarget(-2) != 0 || ClearDrawTarget(nullptr) != 0 || DrawGraphAt(0, 0, picture, 0) != 0 ||
             FlipScreenBuffers() != 0) {
    puts("the picture was not drawn");
    status = 1;
  }
  if (EndLibrary() != 0) {
    puts("EndLibrary failed");
    status = 1;
  }
  return status;
}
