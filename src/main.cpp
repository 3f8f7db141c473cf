/*
 * Entry point that passes the command line to App::runMain.
 */
#include "app/App.h"

int main(int argc, char** argv)
{
    // The value runMain returns becomes the process exit status.
    return App::runMain(argc, argv);
}
