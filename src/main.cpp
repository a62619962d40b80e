#include "shell/app.h"

int main(int argc, char** argv) {
    return nv::shell::run(argc, argv, {});
}
