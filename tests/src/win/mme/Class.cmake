# Tests of the MME back end.
