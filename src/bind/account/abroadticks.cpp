// varnex.account.abroadticks: the foreign account records and the results of
// the foreign account queries.
#include <nanobind/nanobind.h>

#include "bind/support/records/accountrecord.h"

NB_MODULE(abroadticks, m) { varnex::bind::define_record_module(m, varnex::account::kAbroadRecords); }
