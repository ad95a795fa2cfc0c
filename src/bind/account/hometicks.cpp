// varnex.account.hometicks: the domestic account records and the results of
// the domestic account queries.
#include <nanobind/nanobind.h>

#include "bind/support/records/accountrecord.h"

NB_MODULE(hometicks, m) { varnex::bind::define_record_module(m, varnex::account::kHomeRecords); }
