# readPlink against a fileset written here, decoded byte by byte from the PLINK
# format independently of genio, and against PLINK's own --recode A.

# Five individuals (one heterozygote, both homozygotes, a missing call per SNP
# somewhere) at three SNPs with distinct allele letters, so a swap of A1 and A2
# shows.
plinkFixture <- function(dir = tempfile("plink")) {
  dir.create(dir)
  a1Counts <- rbind(rsA = c(0L, 1L, 2L, NA, 2L),
                    rsB = c(2L, 2L, 0L, 1L, NA),
                    rsC = c(1L, 0L, NA, 2L, 0L))
  colnames(a1Counts) <- paste0("ind", 1:5)
  bim <- data.frame(chr = 1, id = rownames(a1Counts), posg = 0, pos = c(100, 200, 300),
                    alt = c("A", "C", "G"), ref = c("G", "T", "A"))
  fam <- data.frame(fam = paste0("f", 1:5), id = colnames(a1Counts), pat = 0, mat = 0,
                    sex = c(1, 2, 1, 2, 1), pheno = c(1, 2, 0, -9, 2))
  prefix <- file.path(dir, "study")
  genio::write_plink(prefix, a1Counts, bim, fam, verbose = FALSE)
  list(prefix = prefix, a1Counts = a1Counts, a1 = bim$alt, a2 = bim$ref)
}

# Genotypes from the .bed bytes as the PLINK format defines them: two bits per
# individual, lowest bits first; 00 two copies of A1, 10 one, 11 none, 01 missing.
decodeBed <- function(path, nInd, nSnp) {
  bytes <- as.integer(readBin(path, "raw", file.size(path)))
  stopifnot(identical(bytes[1:3], c(0x6cL, 0x1bL, 0x01L)))
  perSnp <- ceiling(nInd / 4)
  sapply(seq_len(nSnp), function(j) {
    sapply(seq_len(nInd), function(i) {
      byte <- bytes[3 + (j - 1) * perSnp + (i - 1) %/% 4 + 1]
      c(2L, NA, 1L, 0L)[bitwAnd(bitwShiftR(byte, 2 * ((i - 1) %% 4)), 3L) + 1]
    })
  })
}

test_that("readPlink gives A1 counts, names, status and tables of a fileset", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  x <- readPlink(fx$prefix)

  expected <- t(fx$a1Counts)
  expect_s3_class(x, "mdrData")
  expect_identical(as.matrix(x), expected)
  expect_identical(unname(as.matrix(x)), decodeBed(paste0(fx$prefix, ".bed"), 5, 3))
  expect_identical(x$status, c(ind1 = 0, ind2 = 1, ind3 = NA, ind4 = NA, ind5 = 1))
  expect_identical(x$bim$a1, fx$a1)
  expect_identical(x$bim$a2, fx$a2)
  expect_identical(dimnames(x), list(x$fam$id, x$bim$id))
  expect_false(inherits(x$bim, "tbl_df"))
  # genio's own reader of the same files.
  expect_identical(unname(as.matrix(x)), unname(t(genio::read_plink(fx$prefix, verbose = FALSE)$X)))

  # The path of the .bed file names the same fileset.
  expect_identical(as.matrix(readPlink(paste0(fx$prefix, ".bed"))), expected)
})

test_that("readPlink keeps individuals apart whose identifiers repeat across families", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  famFile <- paste0(fx$prefix, ".fam")
  writeLines(c("f1 a 0 0 1 1", "f1 b 0 0 2 2", "f2 a 0 0 1 1", "f2 b 0 0 2 2", "f3 c 0 0 1 2"),
             famFile)
  x <- readPlink(fx$prefix)
  expect_identical(rownames(x), c("f1_a", "f1_b", "f2_a", "f2_b", "f3_c"))
  expect_identical(names(x$status), rownames(x))
})

test_that("readPlink names the files it misses", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  unlink(paste0(fx$prefix, ".fam"))
  expect_error(readPlink(fx$prefix), "missing .*study\\.fam")
  expect_error(readPlink(c("a", "b")), "'prefix' must be a single file path")
})

test_that("readPlink counts the alleles PLINK's --recode A counts", {
  skip_if_not_installed("genio")
  plink <- Sys.which(c("plink1.9", "plink"))
  plink <- plink[nzchar(plink)]
  skip_if(length(plink) == 0, "PLINK 1.9 is not installed")

  # Larger random data with missing calls, where PLINK would also count the
  # minor allele if it did not keep the .bim order.
  set.seed(7)
  nInd <- 37; nSnp <- 9
  a1Counts <- matrix(rbinom(nInd * nSnp, 2, 0.6), nSnp, nInd,
                     dimnames = list(paste0("snp", 1:nSnp), paste0("i", 1:nInd)))
  a1Counts[sample(length(a1Counts), 15)] <- NA
  dir <- tempfile("plink"); dir.create(dir)
  prefix <- file.path(dir, "random")
  genio::write_plink(prefix, a1Counts, pheno = sample(c(1, 2, -9), nInd, TRUE),
                     verbose = FALSE)
  out <- file.path(dir, "recoded")
  status <- system2(plink[[1]], c("--bfile", prefix, "--recode", "A", "--keep-allele-order",
                                  "--allow-no-sex", "--out", out), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)

  raw <- read.table(paste0(out, ".raw"), header = TRUE, check.names = FALSE,
                    stringsAsFactors = FALSE)
  x <- readPlink(prefix)
  recoded <- as.matrix(raw[, -(1:6)])
  storage.mode(recoded) <- "integer"
  expect_identical(colnames(recoded), paste(x$bim$id, x$bim$a1, sep = "_"))
  expect_identical(unname(as.matrix(x)), unname(recoded))
  expect_identical(rownames(x), as.character(raw$IID))
  expect_identical(unname(x$status), ifelse(raw$PHENOTYPE %in% 1:2, raw$PHENOTYPE - 1, NA))
})

test_that("readPlink reads chosen SNPs and individuals as subsets of the whole", {
  skip_if_not_installed("genio")
  set.seed(8)
  nInd <- 67; nSnp <- 40
  a1Counts <- matrix(rbinom(nInd * nSnp, 2, 0.4), nSnp, nInd,
                     dimnames = list(paste0("snp", 1:nSnp), paste0("i", 1:nInd)))
  a1Counts[sample(length(a1Counts), 200)] <- NA
  bim <- data.frame(chr = rep(c(1, 2), each = 20), id = rownames(a1Counts), posg = 0,
                    pos = rep(seq(1000, 20000, by = 1000), 2), alt = "A", ref = "C")
  fam <- data.frame(fam = "f", id = colnames(a1Counts), pat = 0, mat = 0, sex = 1,
                    pheno = sample(c(1, 2, -9), nInd, TRUE))
  prefix <- file.path(tempfile("plink"), "sub")
  dir.create(dirname(prefix))
  genio::write_plink(prefix, a1Counts, bim, fam, verbose = FALSE)
  all <- readPlink(prefix)
  g <- as.matrix(all)
  keepIds <- c("i60", "i3", "i7")
  cases <- list(
    list(args = list(snps = c("snp9", "snp2")), rows = 1:nInd, cols = c(2, 9)),
    list(args = list(snps = 31:33, keep = c(TRUE, FALSE)), rows = seq(1, nInd, 2), cols = 31:33),
    list(args = list(chr = 2), rows = 1:nInd, cols = 21:40),
    list(args = list(chr = "1", from = 3000, to = 5000), rows = 1:nInd, cols = 3:5),
    list(args = list(keep = keepIds), rows = c(3, 7, 60), cols = 1:nSnp),
    list(args = list(keep = data.frame("f", keepIds)), rows = c(3, 7, 60), cols = 1:nSnp),
    list(args = list(keep = 66:67, snps = 40), rows = 66:67, cols = 40)
  )
  for (case in cases) {
    x <- do.call(readPlink, c(list(prefix), case$args))
    expect_identical(as.matrix(x), g[case$rows, case$cols, drop = FALSE], info = deparse(case$args))
    expect_identical(x$status, all$status[case$rows])
    expect_identical(x$bim, `rownames<-`(all$bim[case$cols, ], NULL))
    expect_identical(x$packed, all[case$rows, case$cols]$packed)
  }
  # A phenotype file replaces the .fam phenotype: header or none, by column
  # number or name; individuals it lacks have no status.
  phenoFile <- tempfile(fileext = ".txt")
  writeLines(c("FID IID first second", "f i1 2 1", "f i2 1 -9", "f i4 0 2"), phenoFile)
  x <- readPlink(prefix, pheno = phenoFile, phenoColumn = "second")
  expect_identical(unname(x$status[1:5]), c(0, NA, NA, 1, NA))
  expect_identical(unname(readPlink(prefix, pheno = phenoFile)$status[1:4]), c(1, 0, NA, NA))
  # PLINK 2's header (a .psam's) names the columns as well.
  writeLines(c("#FID\tIID\tSEX\tPHENO1", "f\ti1\tNA\t2", "f\ti2\t1\t1"), phenoFile)
  expect_identical(unname(readPlink(prefix, pheno = phenoFile, phenoColumn = "PHENO1")$status[1:3]), c(1, 0, NA))
  writeLines(c("f i1 2 1", "f i2 1 -9"), phenoFile)
  expect_identical(unname(readPlink(prefix, pheno = phenoFile, phenoColumn = 2)$status[1:2]), c(0, NA))
  expect_error(readPlink(prefix, pheno = phenoFile, phenoColumn = 3), "'phenoColumn' must name one of the 2")
  expect_error(readPlink(prefix, snps = "rs1"), "unknown SNPs: rs1")
  expect_error(readPlink(prefix, chr = 3), "no SNP of the fileset")
  expect_error(readPlink(prefix, keep = "nobody"), "unknown individuals: nobody")
})

test_that("readPlink says when the phenotype gives no case-control status, or is a trait", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  famFile <- paste0(fx$prefix, ".fam")
  fam <- read.table(famFile)
  write.table(transform(fam, V6 = -9), famFile, quote = FALSE, row.names = FALSE, col.names = FALSE)
  expect_message(x <- readPlink(fx$prefix), "no case-control phenotype .*pheno =")
  expect_true(all(is.na(x$status)))
  expect_error(mdrSearch(x), "no individual with a case-control status.*pheno =")
  write.table(transform(fam, V6 = c(1.5, 2, 1, 0.2, 7)), famFile, quote = FALSE, row.names = FALSE,
              col.names = FALSE)
  expect_message(x <- readPlink(fx$prefix), "study.fam' is read as a quantitative trait .*1.5, 0.2, 7")
  expect_true(all(is.na(x$status)))
  expect_identical(x$trait, c(ind1 = 1.5, ind2 = 2, ind3 = 1, ind4 = 0.2, ind5 = 7))
})

test_that("malformed PLINK files are refused with the file and the problem", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  files <- paste0(fx$prefix, c(".bed", ".bim", ".fam"))
  original <- lapply(files, function(f) readBin(f, "raw", file.size(f)))
  restore <- function() for (k in 1:3) writeBin(original[[k]], files[k])
  bed <- original[[1]]
  text <- function(k) readLines(files[k])
  cases <- list(
    list(1, bed[-length(bed)], "study.bed' has 8 bytes, but 3 SNPs .* take 9: the file is truncated"),
    list(1, c(bed, as.raw(0)), "study.bed' has 10 bytes, but .* take 9: the .bim or .fam file is not its own"),
    list(1, replace(bed, 2, as.raw(0x1c)), "study.bed' is not a PLINK 1 binary genotype file"),
    list(1, replace(bed, 3, as.raw(0)), "study.bed' is individual-major"),
    list(1, raw(0), "study.bed' is empty"),
    list(1, bed[1:2], "study.bed' is individual-major|study.bed' has 2 bytes"),
    list(3, text(3)[-5], "study.bed' has 9 bytes, but 3 SNPs .* of 4 individuals"),
    list(2, c(text(2), "1 rsD 0 400 A G"), "study.bed' has 9 bytes, but 4 SNPs"),
    list(2, character(0), "study.bim' is empty"),
    list(2, sub("[ \t]+[^ \t]+$", "", text(2)), "study.bim' is not a PLINK .bim file: line 1 did not have 6"),
    list(2, sub("rsB", "rsA", text(2)), "study.bim' has duplicated SNP identifiers: rsA"),
    list(2, sub("rsB", ".", text(2)), "study.bim' has SNPs without an identifier \\('.'\\) at lines 2"),
    list(2, sub("^(\\S+\\s+rsB\\s+\\S+\\s+)\\S+", "\\1NA", text(2)),
         "study.bim' has SNPs without a base-pair position at lines 2"),
    list(3, sub("f2", "f2 extra", text(3)), "study.fam' is not a PLINK .fam file: line 2")
  )
  for (case in cases) {
    restore()
    if (is.raw(case[[2]])) writeBin(case[[2]], files[case[[1]]]) else writeLines(case[[2]], files[case[[1]]])
    expect_error(readPlink(fx$prefix), case[[3]], info = case[[3]])
  }
  restore()
  unlink(files[1])
  dir.create(files[1])
  expect_error(readPlink(fx$prefix), "study.bed' is a directory")
})

test_that("chunks that read their SNPs from a shared .bed file scan what the object holds", {
  skip_if_not_installed("genio")
  set.seed(10)
  nInd <- 61; nSnp <- 30
  a1Counts <- matrix(rbinom(nInd * nSnp, 2, 0.5), nSnp, nInd,
                     dimnames = list(paste0("snp", 1:nSnp), paste0("i", 1:nInd)))
  a1Counts[sample(length(a1Counts), 90)] <- NA
  prefix <- file.path(tempfile("plink"), "shared")
  dir.create(dirname(prefix))
  genio::write_plink(prefix, a1Counts, pheno = sample(c(1, 2, 2, -9), nInd, TRUE), verbose = FALSE)
  # Individuals without a status, and a subset of SNPs and individuals, so
  # that file lines and packed rows differ.
  x <- readPlink(prefix)[-(1:3), -2]
  input <- genotypeInput(x, NULL)
  packed <- inputPacked(input)
  shared <- sharedSource(input$source, input$status)
  expect_null(shared)  # only when the user says the workers share the file
  old <- options(Varnok.sharedFiles = TRUE, Varnok.futuresPerWorker = 3)
  on.exit(options(old))
  shared <- sharedSource(input$source, input$status)
  expect_identical(readBedSnps(shared, shared$status), packed)
  for (k in 1:3) {
    whole <- scanOrder(packed, k, 1, 25, -1L, 1L, chunks = 1)
    expect_identical(mergeTopLists(scanOnWorkers(packed, k, 1, 25, -1L, 1L, 3, shared = shared), k, 25), whole,
                     info = k)
  }
  # Permuted scans too: each chunk's bests under the masks of the packing.
  set.seed(11)
  masks <- list(caseMasks(packed, replicate(64, sample.int(packed$individuals))),
                caseMasks(packed, replicate(30, sample.int(packed$individuals))))
  for (k in 1:3) {
    whole <- permutedOrderBest(packed, k, 1, masks, c(64, 30), 1L, function(...) NULL)
    expect_identical(permutedOnWorkers(packed, k, 1, masks, c(64, 30), 1L, 3, shared = shared, seconds = 100),
                     whole, info = k)
  }
  options(Varnok.sharedFiles = "yes")
  expect_error(mdrSearch(x), "option 'Varnok.sharedFiles' must be TRUE or FALSE")
})

# A fileset of `nInd` individuals at `nSnp` random SNPs, none of them
# homozygous for A1 at every SNP but those numbered `homozygous`.
randomFileset <- function(nInd, nSnp, seed, homozygous = integer()) {
  set.seed(seed)
  a1Counts <- matrix(rbinom(nInd * nSnp, 2, 0.4), nSnp, nInd,
                     dimnames = list(paste0("snp", 1:nSnp), paste0("i", 1:nInd)))
  a1Counts[1, ] <- 1L
  a1Counts[, homozygous] <- 2L
  prefix <- file.path(tempfile("plink"), "fit")
  dir.create(dirname(prefix))
  fam <- data.frame(fam = "f", id = colnames(a1Counts), pat = 0, mat = 0, sex = 1, pheno = rep(1:2, length.out = nInd))
  bim <- data.frame(chr = 1, id = rownames(a1Counts), posg = 0, pos = 1:nSnp, alt = "A", ref = "C")
  genio::write_plink(prefix, a1Counts, bim, fam, verbose = FALSE)
  list(prefix = prefix, a1Counts = a1Counts, fam = paste0(prefix, ".fam"))
}

test_that("a .fam file longer or shorter than the .bed file was written for, in as many bytes, is refused or warned of", {
  skip_if_not_installed("genio")
  famLines <- function(n) sprintf("f extra%d 0 0 1 1", seq_len(n))
  cases <- list(
    # One or two individuals more: their calls are the zero padding.
    list(nInd = 67, lines = function(l) c(l, famLines(1)), args = list(), error = paste0(
      "the last individual of '.*fit\\.fam' \\(extra1\\) has two copies of A1 at every one of the 40 SNPs read, ",
      "as the padding of a \\.bed file written for 67 individuals does: '.*fit\\.fam' has more individuals")),
    list(nInd = 65, lines = function(l) c(l, famLines(2)), args = list(),
         error = "the last 2 individuals of .* \\(extra1, extra2\\) have two copies of A1 .* written for 65 individuals"),
    # Too few SNPs read to tell padding from genotypes.
    list(nInd = 67, lines = function(l) c(l, famLines(1)), args = list(snps = 1:5),
         warning = "the last individual .* every one of the 5 SNPs read, .* would: check that '.*fit\\.fam'"),
    # One individual fewer: the calls of the one left out fill the padding.
    list(nInd = 67, lines = function(l) l[-67], args = list(),
         warning = "'.*fit\\.bed' has calls after the last of the 66 individuals of '.*fit\\.fam' at %d of the 40 SNPs"),
    list(nInd = 67, lines = function(l) l[-67], args = list(snps = c("snp1", "snp3")),
         warning = "at %d of the 2 SNPs read, where PLINK writes zero bits: '.*fit\\.fam' may lack individuals")
  )
  for (case in cases) {
    fx <- randomFileset(case$nInd, 40, seed = 11)
    writeLines(case$lines(readLines(fx$fam)), fx$fam)
    read <- function() do.call(readPlink, c(list(fx$prefix), case$args))
    info <- deparse(case[c("nInd", "args")])
    if (!is.null(case$error)) {
      expect_error(read(), case$error, info = info)
    } else {
      snps <- if (is.null(case$args$snps)) 1:40 else case$args$snps
      if (is.character(snps)) snps <- match(snps, rownames(fx$a1Counts))
      lost <- sum(fx$a1Counts[snps, case$nInd] %in% c(0, 1))
      expect_warning(x <- read(), sub("%d", lost, case$warning, fixed = TRUE), info = info)
      common <- seq_len(min(nrow(x), case$nInd))
      expect_identical(unname(as.matrix(x)[common, ]), unname(t(fx$a1Counts[snps, common])), info = info)
    }
  }
  # Matching filesets read silently, also with the first individual of the
  # last byte homozygous for A1 at every SNP: it cannot be padding, or the
  # .bed file would have fewer bytes per SNP.
  for (nInd in c(65, 66)) {
    fx <- randomFileset(nInd, 40, seed = 12, homozygous = 65)
    expect_silent(x <- readPlink(fx$prefix))
    expect_identical(unname(as.matrix(x)), unname(t(fx$a1Counts)))
  }
})

test_that("PLINK's own .bed files pad with zeros: no warning, and a .fam line too many is refused", {
  plink <- Sys.which(c("plink1.9", "plink"))
  plink <- plink[nzchar(plink)]
  skip_if(length(plink) == 0, "PLINK 1.9 is not installed")
  prefix <- file.path(tempfile("plink"), "dummy")
  dir.create(dirname(prefix))
  status <- system2(plink[1], c("--dummy", 67, 40, "--make-bed", "--out", prefix), stdout = FALSE, stderr = FALSE)
  skip_if(status != 0, "PLINK could not write a dummy fileset")
  expect_silent(x <- readPlink(prefix))
  expect_identical(dim(x), c(67L, 40L))
  fam <- paste0(prefix, ".fam")
  write(paste("extra extra 0 0 1 1"), fam, append = TRUE)
  expect_error(readPlink(prefix), "has more individuals than '.*dummy\\.bed' was written for")
})

test_that("faults of phenotype files and 'keep' are refused or warned of, naming the file", {
  skip_if_not_installed("genio")
  fx <- plinkFixture()
  pheno <- tempfile(fileext = ".txt")
  cases <- list(
    list(lines = c("f1 ind1 2", "f1 ind1 1", "f2 ind2 1"), args = list(),
         error = "'.*\\.txt' gives different phenotypes to the same individual .*: f1 ind1$"),
    list(lines = c("FID IID a b", "f1 ind1 2 1", "f2 ind2 1 1"), args = list(phenoColumn = 1.5),
         error = "'phenoColumn' must name one of the 2 phenotype columns of '.*\\.txt', by a whole number .*not 1.5"),
    list(lines = c("f1 ind1 case", "f2 ind2 control", "f3 ind3 NA"), args = list(),
         error = "'.*\\.txt' has text where a phenotype must be a number: case, control;"),
    list(lines = c("x1 ind1 2", "x2 ind2 1"), args = list(),
         error = "'.*\\.txt' lists none of the individuals of '.*study\\.fam' .*such as x1 ind1, x2 ind2"),
    list(lines = c("FID IID a", "f1 ind1 2", "f1 ind1 2", "f2 ind2 NA", "f3 ind3 nan", "f9 ind9 1"), args = list(),
         status = c(1, NA, NA, NA, NA))
  )
  for (case in cases) {
    writeLines(case$lines, pheno)
    read <- function() do.call(readPlink, c(list(fx$prefix, pheno = pheno), case$args))
    if (!is.null(case$error)) expect_error(read(), case$error, info = case$error)
    else expect_identical(unname(read()$status), case$status)
  }
  keep <- data.frame(c("f1", "f2", "f2"), c("ind1", "ind2", "nobody"))
  expect_warning(x <- readPlink(fx$prefix, keep = keep),
                 "'keep' lists 1 individual .* that '.*study\\.fam' does not: f2 nobody; they are left out")
  expect_identical(rownames(x), c("ind1", "ind2"))
  expect_error(readPlink(fx$prefix, keep = data.frame("f9", "nobody")), "'keep' names no individual")
  # A SNP twice over in a subset of the object.
  x <- readPlink(fx$prefix)
  expect_error(x[, c(1, 1)], "SNPs selected more than once: rsA; select each SNP once")
  expect_error(x[, c("rsC", "rsB", "rsC")], "more than once: rsC;")
  expect_identical(colnames(x[, c(3, 1)]), c("rsC", "rsA"))
})
