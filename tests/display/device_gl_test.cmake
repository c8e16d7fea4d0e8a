# Its tests draw into one window, made once for the program, in a second.
set(each_case OFF)
