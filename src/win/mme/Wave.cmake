# Wave sources of the MME back end.
