// CSV files of the data service (daily bars, financial statements) read into
// frames.
#pragma once

#include "data/refs.hpp"

namespace norvane {
namespace data {

// pandas.read_csv(url, **kwargs), with the wait bounded. An http or https URL
// is fetched as pandas fetches one (with urllib, so urllib's errors, such as
// HTTPError for a refused file, reach the caller as before; a gzip
// Content-Encoding is honoured), but through safe::open_url (a redirect chain
// visits no URL twice) and with the bulk read time-out, which
// urllib applies to the connection and to each read alike (see net.hpp). Any
// other location goes to read_csv as it is. kwargs is a dict (taken over);
// the frame holds its references as refs.hpp says, for it waits on the network.
Ref read_csv_url(const Ref &url, Ref kwargs);

}  // namespace data
}  // namespace norvane
