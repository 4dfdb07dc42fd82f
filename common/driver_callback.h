// The message function that the logic library hands the driver at start-up:
// the driver calls it with the bytes of each message the device sends
// (terminated), one message after the other, on a delivery thread.
//
// The function returns true when it has finished with the message. It returns
// false when it has taken the message in (the logic library's state and record
// of messages updated) but has still to pass it on to the cash register: the
// driver then counts the message as taken in, so that a request waiting for it
// as its answer returns, and calls the function again at once, on the same
// thread, with a null pointer to finish it. No request of the driver waits for
// the cash register's own callbacks.
#pragma once

typedef bool (*callbfunc_type)(unsigned char* lpMessage);
