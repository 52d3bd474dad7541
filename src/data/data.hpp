// norvane.data: the data client. One file per concern:
//   refs.hpp              how the frames hold references; the name table, the
//                         object cache and the module object; small helpers
//   texts.hpp             messages and log lines
//   fill.hpp              lines built from texts
//   url_parts.hpp         values as they enter a URL
//   service_helpers.hpp   helpers of the strategy-service operations
//   csv_files.hpp         CSV files of the data service read into frames
//   factor_table.hpp      the financial factors and their statement tables
//   data_api.hpp          the operations of DataApi, file by file
//   data_api.cpp          the class DataApi, bound in the class body's order
//   module.cpp            the module body, the name table, the object cache
//                         and the module object
// Every source of the module includes this header alone: the common helpers
// the module uses, its texts and its own declarations.
#pragma once

#include "common/exit_safe.hpp"
#include "common/fast_method.hpp"
#include "common/login.hpp"
#include "common/pycache.hpp"
#include "common/pyclass.hpp"
#include "common/terminal.hpp"
#include "data/csv_files.hpp"
#include "data/data_api.hpp"
#include "data/factor_table.hpp"
#include "data/fill.hpp"
#include "data/refs.hpp"
#include "data/service_helpers.hpp"
#include "data/texts.hpp"
#include "data/url_parts.hpp"
