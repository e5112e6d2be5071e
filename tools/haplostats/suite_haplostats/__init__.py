"""haplostats: study analyses from haplomap's tables."""
