# Simulates the example data set `varnokExample` and stores it in data/.
# Run from the package root: Rscript data-raw/varnokExample.R
#
# 600 individuals and 20 SNPs. SNPs rs5 and rs12 interact without any marginal
# effect: an individual heterozygous at exactly one of the two is at high risk
# (penetrance 0.8), everyone else at low risk (penetrance 0.2). Both SNPs have
# allele frequency 0.5, where this model leaves each SNP alone with the same
# risk for all three genotypes (half of each genotype group is at high risk), so
# only the pair separates cases from controls. The other 18 SNPs are noise with
# allele frequencies between 0.1 and 0.5. About 1% of the calls are missing,
# at random.
set.seed(20261222)
n <- 600
p <- 20
snps <- paste0("rs", seq_len(p))
causal <- c("rs5", "rs12")

freq <- setNames(runif(p, 0.1, 0.5), snps)
freq[causal] <- 0.5
geno <- vapply(freq, function(f) rbinom(n, 2, f), integer(n))
dimnames(geno) <- list(sprintf("id%03d", seq_len(n)), snps)

highRisk <- xor(geno[, causal[1]] == 1L, geno[, causal[2]] == 1L)
status <- rbinom(n, 1, ifelse(highRisk, 0.8, 0.2))
names(status) <- rownames(geno)

# Missing calls only after the status is drawn: missingness is unrelated to it.
geno[sample(length(geno), round(0.01 * length(geno)))] <- NA_integer_

varnokExample <- list(geno = geno, status = status, causal = causal)
save(varnokExample, file = "data/varnokExample.rda", compress = "xz")
