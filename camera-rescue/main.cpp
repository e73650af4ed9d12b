#include "rescue_run.hpp"

int main(int argc, char** argv) { return camera_rescue::rescue_main(argc, argv); }
