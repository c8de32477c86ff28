// The text module's four parts in one include: the JSON rule, UTF-8, the
// launcher's variables and the program's files. Each has its own header.
#pragma once

#include "text/files.hpp"
#include "text/json.hpp"
#include "text/launch.hpp"
#include "text/utf8.hpp"
