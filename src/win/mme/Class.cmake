# Class sources of the MME back end.
