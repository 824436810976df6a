// The standalone application.
#include "app/Application.h"

int main(int argc, char** argv) { return corvanthe::app::RunApplication(argc, argv); }
