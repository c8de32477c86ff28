# Builds the fonts the program carries (filled by the asset recipes).
