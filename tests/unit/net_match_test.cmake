# Each match its own test, run side by side: two sides, each a process of
# its own that keeps a core busy.
set(each_case ON)
set(processors 2)
set(cost 100)
