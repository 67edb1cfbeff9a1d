# Quality control against PLINK 1.9 on the same fileset, against plain R on
# the dense genotypes, and across threads, CPU paths and ways of counting.

# Genotypes with linkage disequilibrium: on each of three chromosomes, SNPs
# that copy their neighbour's genotype often, so windows hold pairs above
# every threshold; with missing calls, SNPs without variance, SNPs far from
# Hardy-Weinberg equilibrium, individuals and SNPs with many missing calls,
# and individuals without a status.
qcFixture <- function(n = 301, p = 240, seed = 7) {
  set.seed(seed)
  freq <- runif(p, 0.05, 0.5)
  geno <- matrix(0L, n, p)
  geno[, 1] <- rbinom(n, 2, freq[1])
  for (j in 2:p) {
    copy <- runif(n) < runif(1, 0, 0.98)
    geno[, j] <- ifelse(copy, geno[, j - 1], rbinom(n, 2, freq[j]))
  }
  geno[, c(17, 90)] <- 0L                                  # without variance
  geno[, 40] <- sample(c(0L, 2L), n, TRUE)                 # no heterozygote at all
  geno[sample(length(geno), 0.02 * length(geno))] <- NA
  geno[sample(n, 0.15 * n), c(60, 61, 150)] <- NA          # SNPs with many missing calls
  geno[1:6, sample(p, 0.12 * p)] <- NA                     # individuals with many
  dimnames(geno) <- list(sprintf("i%03d", seq_len(n)), sprintf("rs%03d", seq_len(p)))
  status <- rbinom(n, 1, 0.5)
  status[sample(n, 10)] <- NA
  x <- mdrData(geno, status)
  x$bim <- data.frame(chr = rep(c("1", "2", "3"), c(100, 80, p - 180)), id = colnames(geno), posg = 0,
                      pos = seq_len(p) * 1000L, a1 = "A", a2 = "B", stringsAsFactors = FALSE)
  list(x = x, geno = geno, status = status)
}

plinkPath <- function() {
  plink <- Sys.which("plink1.9")
  skip_if(!nzchar(plink), "plink1.9 is not installed")
  plink
}

# The fixture written once as a fileset, and PLINK run on it; every PLINK
# run keeps the allele order and takes phenotypes of individuals without a
# recorded sex (the fixture records none).
qcPlink <- local({
  prefix <- NULL
  function(...) {
    plink <- plinkPath()
    if (is.null(prefix)) {
      prefix <<- tempfile("qc")
      writePlink(qcFixture()$x, prefix)
    }
    out <- tempfile("plink")
    status <- system2(plink, c("--bfile", prefix, "--keep-allele-order", "--allow-no-sex", ..., "--out", out),
                      stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L)
    out
  }
})

plinkTable <- function(file) utils::read.table(file, header = TRUE, stringsAsFactors = FALSE)

test_that("SNP and individual statistics are PLINK's --freq, --missing and --hardy", {
  fx <- qcFixture()
  out <- qcPlink("--freq", "--missing", "--hardy")
  stats <- snpStats(fx$x, threads = 1)
  frq <- plinkTable(paste0(out, ".frq"))
  lmiss <- plinkTable(paste0(out, ".lmiss"))
  expect_identical(stats$snp, frq$SNP)
  # PLINK prints four significant digits; NA where a SNP has no call.
  expect_equal(stats$maf, frq$MAF, tolerance = 1e-3)
  expect_identical(stats$nMissing, lmiss$N_MISS)
  expect_equal(stats$missing, lmiss$F_MISS, tolerance = 1e-3)
  hardy <- plinkTable(paste0(out, ".hwe"))
  tests <- c(ALL = "hwe", AFF = "hweCases", UNAFF = "hweControls")
  for (test in names(tests)) {
    rows <- hardy[hardy$TEST == test, ]
    expect_identical(rows$SNP, stats$snp)
    expect_equal(stats[[tests[[test]]]], rows$P, tolerance = 1e-3, label = test)
  }
  expect_lt(min(stats$hwe), 1e-20)  # the SNP without heterozygotes
  imiss <- plinkTable(paste0(out, ".imiss"))
  ind <- individualStats(fx$x)
  expect_identical(ind$id, imiss$IID)
  expect_identical(ind$nMissing, imiss$N_MISS)
  expect_equal(ind$missing, imiss$F_MISS, tolerance = 1e-3)
})

test_that("the statistics are those of the dense genotypes, counted in plain R", {
  fx <- qcFixture()
  stats <- snpStats(fx$x, threads = 2)
  g <- fx$geno
  counted <- colSums(g, na.rm = TRUE)
  copies <- 2 * colSums(!is.na(g))
  expect_equal(stats$maf, unname(pmin(counted, copies - counted) / copies))
  expect_identical(stats$nMissing, as.integer(colSums(is.na(g))))
  expect_identical(individualStats(fx$x)$nMissing, as.integer(rowSums(is.na(g))))
  # The exact test by enumeration of every heterozygote count (Wigginton et al.'s
  # probabilities), for the controls.
  exact <- function(het, hom1, hom2, midp = FALSE) {
    n <- het + hom1 + hom2
    rare <- 2 * min(hom1, hom2) + het
    h <- seq(rare %% 2, rare, by = 2)
    logp <- lfactorial(n) - lfactorial((rare - h) / 2) - lfactorial(h) - lfactorial(n - h - (rare - h) / 2) +
      h * log(2) - lfactorial(2 * n) + lfactorial(rare) + lfactorial(2 * n - rare)
    prob <- exp(logp)
    observed <- prob[h == het]
    min(1, sum(prob[prob <= observed * (1 + 1e-9)]) - if (midp) observed / 2 else 0)
  }
  controls <- g[fx$status %in% 0, ]
  for (j in c(1, 17, 40, 60, 123)) {
    k <- table(factor(controls[, j], levels = 0:2))
    expect_equal(stats$hweControls[j], exact(k[[2]], k[[3]], k[[1]]), tolerance = 1e-9)
    expect_equal(Varnok:::hweP(list(het = k[[2]], hom2 = k[[3]], hom0 = k[[1]]), midp = TRUE),
                 exact(k[[2]], k[[3]], k[[1]], midp = TRUE), tolerance = 1e-9)
  }
})

test_that("filters keep PLINK's individuals and SNPs", {
  fx <- qcFixture()
  cases <- list(
    list(args = list(maf = 0.1), plink = c("--maf", "0.1")),
    list(args = list(geno = 0.05), plink = c("--geno", "0.05")),
    list(args = list(mind = 0.05), plink = c("--mind", "0.05")),
    list(args = list(hwe = 1e-3), plink = c("--hwe", "1e-3")),
    list(args = list(hwe = 0.05, hweAll = TRUE), plink = c("--hwe", "0.05", "include-nonctrl")),
    list(args = list(hwe = 0.05, midp = TRUE), plink = c("--hwe", "0.05", "midp")),
    list(args = list(maf = 0.2, geno = 0.03, mind = 0.04, hwe = 0.01),
         plink = c("--maf", "0.2", "--geno", "0.03", "--mind", "0.04", "--hwe", "0.01")))
  for (case in cases) {
    out <- qcPlink(case$plink, "--write-snplist", "--make-just-fam")
    kept <- suppressMessages(do.call(qcFilter, c(list(fx$x, threads = 2), case$args)))
    label <- paste(case$plink, collapse = " ")
    expect_identical(colnames(kept), readLines(paste0(out, ".snplist")), label = label)
    expect_identical(rownames(kept), utils::read.table(paste0(out, ".fam"))[[2]], label = label)
  }
  expect_message(qcFilter(fx$x, mind = 0.05, maf = 0.1), "6 of 301 individuals removed \\(mind\\)")
})

test_that("LD pruning keeps PLINK's --indep-pairwise lists, also after filters", {
  fx <- qcFixture()
  cases <- list(c(50, 5, 0.2), c(10, 3, 0.5), c(20, 20, 0.8), c(4, 1, 0.3), c(100, 1, 0.1), c(2, 2, 0))
  for (case in cases) {
    out <- qcPlink("--indep-pairwise", case)
    expect_identical(ldPrune(fx$x, case[1], case[2], case[3], threads = 2), readLines(paste0(out, ".prune.in")),
                     label = paste(case, collapse = " "))
  }
  out <- qcPlink("--mind", "0.05", "--geno", "0.05", "--maf", "0.1", "--indep-pairwise", "30", "4", "0.4")
  clean <- suppressMessages(qcFilter(fx$x, mind = 0.05, geno = 0.05, maf = 0.1))
  expect_identical(ldPrune(clean, 30, 4, 0.4), readLines(paste0(out, ".prune.in")))
})

test_that("pruning and counts are the same for every thread count, CPU path and way of counting", {
  fx <- qcFixture(n = 150)
  x <- fx$x
  runs <- Varnok:::chromosomeRuns(x)
  reference <- Varnok:::ldKept(x$packed, runs, 12, 3, 0.3, threads = 1, cpuPath = 0L, aheadRows = 0L)
  expect_true(any(!reference) && any(reference[-c(17, 90)]))
  rows <- setdiff(seq_len(nrow(x)), c(2, 50, 51, 149))
  counted <- Varnok:::qcCounts(x[rows, ]$packed, NULL, 1L, cpuPath = 0L)
  for (path in 0:3) {
    for (threads in c(1L, 3L)) {
      for (ahead in c(0L, 7L, 4096L)) {
        expect_identical(Varnok:::ldKept(x$packed, runs, 12, 3, 0.3, threads, path, ahead), reference,
                         label = paste("path", path, "threads", threads, "ahead", ahead))
      }
      # Counts over kept rows from masks of the planes, as those of the subset's own packing.
      expect_identical(Varnok:::qcCounts(x$packed, rows, threads, path), counted)
      totals <- Varnok:::groupCounts(counted, 1:3)
      expect_identical(Varnok:::hweP(totals, threads = threads), Varnok:::hweP(totals))
    }
  }
})

test_that("quality control refuses what it cannot use", {
  x <- qcFixture(n = 20, p = 200)$x
  expect_error(snpStats(as.matrix(x)), "must be an \"mdrData\" object")
  expect_error(qcFilter(x, maf = 2), "'maf' must be NULL or a number from 0 to 1")
  expect_error(ldPrune(x, window = 1), "'window' must be a whole number of SNPs, at least 2")
  expect_error(ldPrune(x, r2 = -1), "'r2' must be a number from 0 to 1")
  expect_error(ldPrune(x, window = 5, step = 6), "'step' must be at most 'window'")
  # Chromosome 0 is not pruned, as PLINK leaves it out.
  x$bim$chr[1:100] <- "0"
  expect_true(all(x$snps[1:100] %in% ldPrune(x, 10, 2, 0.1, threads = 1)))
})
