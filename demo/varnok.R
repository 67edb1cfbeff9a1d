# A first session with Varnok on its example data: a search for interacting
# SNPs, one model, its picture and its predictions for held-out individuals,
# a cross-validation and a permutation test of the search, a filter and the
# entropy graph of the SNPs it keeps, and a search adjusted for covariates.
library(Varnok)

geno <- varnokExample$geno
status <- varnokExample$status
cat(sprintf("Example data: %d individuals (%d cases, %d controls), %d SNPs, %d missing calls\n",
            nrow(geno), sum(status == 1), sum(status == 0), ncol(geno), sum(is.na(geno))))
cat("Planted interaction (no effect of either SNP alone):",
    paste(varnokExample$causal, collapse = " x "), "\n")

# Search and fit on one half, judge on the other.
set.seed(1)
train <- sample(nrow(geno), nrow(geno) / 2)
test <- setdiff(seq_len(nrow(geno)), train)

cat("\n== Best single SNPs, pairs and triples on the training half ==\n")
found <- mdrSearch(geno[train, ], status[train], order = 1:3, top = 3)
print(found)

cat("\n== Which SNPs pair with rs5? ==\n")
print(mdrSearch(geno[train, ], status[train], order = 2, top = 3, anchor = "rs5"))

cat("\n== The risk table of rs5 x rs12 ==\n")
model <- mdrModel(geno[train, ], status[train], snps = varnokExample$causal)
print(model)

cat("\n== Its scores on the held-out half ==\n")
print(mdrScore(model, geno[test, ], status[test]))
labels <- predict(model, geno[test, ])
cat(sprintf("%d held-out individuals labelled high risk, %d low risk, %d not classifiable\n",
            sum(labels == 1, na.rm = TRUE), sum(labels == 0, na.rm = TRUE), sum(is.na(labels))))

cat("\n== 10-fold cross-validation of all individuals ==\n")
cv <- mdrCV(geno, status, order = 1:2, folds = 10, seed = 1)
print(cv)

cat("\n== Permutation test of the best accuracies ==\n")
tested <- mdrPermutationTest(geno, status, order = 1:2, n = 99, seed = 1)
print(tested)

cat("\n== MultiSURF filter: the 5 SNPs most likely to interact ==\n")
kept <- mdrFilter(geno, status, keep = 5)
print(kept)
graph <- mdrEntropy(geno, status, snps = kept$snps)
print(graph)

cat("\n== Search adjusted for age and sex (generalised MDR) ==\n")
set.seed(2)
covariates <- data.frame(age = round(rnorm(nrow(geno), 50, 10)),
                         sex = factor(sample(c("f", "m"), nrow(geno), replace = TRUE)))
print(mdrSearch(geno, status, order = 1:2, top = 3, covariates = covariates))

# Without a screen to draw on, the pictures go to a PDF file in demo-output/
# under the working folder, which outlives the R session.
toFile <- !interactive()
if (toFile) {
  dir.create(output <- file.path(getwd(), "demo-output"), showWarnings = FALSE)
  pdf(file <- file.path(output, "varnok-demo.pdf"))
}
plot(found)
plot(model)
plot(cv)
plot(tested)
plot(kept)
plot(graph)
if (toFile) {
  invisible(dev.off())
  cat("\nPlots written to", file, "\n")
}
