// The composition root of the Linux shell: the only place that names a backend.

#include "main/shell.h"
#include "toolkit/linux/linux_backend.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    return qf::run_shell(qf::make_linux_backend, std::vector<std::string>(argv, argv + argc));
}
