// varnex.quote.answerqueue: the answer queue of the quote clients' snapshot
// queries (bind/support/clients/answerqueue.h), bound once here; every quote client
// module takes the type from this module.
#include <nanobind/nanobind.h>

#include "bind/support/clients/answerqueue.h"

NB_MODULE(answerqueue, m) {
    m.doc() = "行情查詢回覆佇列";
    varnex::bind::AnswerQueue::bind(m);
}
