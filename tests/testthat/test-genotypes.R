# Packed genotypes made natively from packed genotypes (row and SNP subsets,
# dense genotypes, case masks) against packing from the matrix and plain R;
# the refusal of damaged packed objects; and "mdrData" objects against the
# matrix path of every user function.

study <- simulateStudy(n = 203, p = 9, seed = 11, missing = 150)
packed <- packGenotypes(study$geno, study$status)

test_that("row and SNP subsets of packed genotypes equal packing the subset", {
  set.seed(12)
  other <- replace(study$status, c(3, 70, 150), c(0.5, NaN, 2))
  cases <- list(
    list(rows = NULL, snps = NULL, status = NULL),
    list(rows = NULL, snps = c(9, 2, 5), status = NULL),
    list(rows = sort(sample(203, 97)), snps = NULL, status = NULL),
    list(rows = rev(seq_len(203)), snps = 4:1, status = NULL),
    list(rows = c(5, 5, 1, 200, 64, 65), snps = c(3, 3), status = c(1, 0, 1, 1, 0, 0)),
    list(rows = NULL, snps = NULL, status = other),
    list(rows = 1:64, snps = 1, status = rep(1, 64)),
    list(rows = integer(0), snps = 1:2, status = numeric(0))
  )
  for (case in cases) {
    rows <- if (is.null(case$rows)) seq_len(203) else case$rows
    snps <- if (is.null(case$snps)) seq_len(9) else case$snps
    status <- if (is.null(case$status)) study$status[rows] else case$status
    want <- packGenotypes(study$geno[rows, snps, drop = FALSE], status)
    expect_identical(packedSubset(packed, case$rows, case$snps, case$status), want, info = deparse(case))
  }
  # Integer and double matrices pack alike, and dense genotypes come back.
  integers <- study$geno
  storage.mode(integers) <- "integer"
  expect_identical(packGenotypes(integers, study$status), packed)
  expect_identical(unpackGenotypes(packed), unname(integers))
  expect_identical(unpackGenotypes(packed, c(9, 1, 1), c(4, 2)), unname(integers[c(9, 1, 1), c(4, 2)]))
  expect_error(packedSubset(packed, 204), "'rows' must hold whole numbers from 1 to 203")
  expect_error(unpackGenotypes(packed, NULL, 0), "'snps' must hold whole numbers from 1 to 9")
  expect_error(packedSubset(packed, 1:3, NULL, c(0, 1)), "'status' must have one entry per row")
})

test_that("packing, subsets and .bed reading give the same bytes on any number of threads", {
  # Enough SNPs that each call splits them into runs of several SNPs per
  # thread; individuals in all three classes, a class ending mid-word.
  set.seed(21)
  n <- 301
  p <- 157
  g <- matrix(sample(c(0, 1, 2, NA), n * p, TRUE, prob = c(0.4, 0.3, 0.2, 0.1)), n, p)
  status <- sample(c(0, 1, NA), n, TRUE)
  ints <- g
  storage.mode(ints) <- "integer"
  one <- packChecked(g, status, "geno", 1L)
  # The common result is right: the dense genotypes come back from it.
  expect_identical(unpackGenotypes(one), unname(ints))
  prefix <- file.path(tempfile("threads"), "study")
  dir.create(dirname(prefix))
  writePlink(mdrData(g, status, threads = 1L), prefix)
  source <- readPlink(prefix, threads = 1L)$source
  rows <- sample(n, 200)
  snps <- c(sample(p, 90), 5, 5)
  packs <- list(
    "a double matrix" = function(t) packChecked(g, status, "geno", t),
    "an integer matrix" = function(t) packChecked(ints, status, "geno", t),
    "one SNP, fewer than the threads" = function(t) packChecked(g[, 7, drop = FALSE], status, "geno", t),
    "no individuals" = function(t) packChecked(g[0, 1:20], numeric(0), "geno", t),
    "no SNPs" = function(t) packChecked(g[, 0], status, "geno", t),
    "rows and SNPs of packed SNPs" = function(t) packedSubset(one, rows, snps, NULL, t),
    "every row of some SNPs, copied whole" = function(t) packedSubset(one, NULL, snps, NULL, t),
    "a new status" = function(t) packedSubset(one, NULL, NULL, rev(status), t),
    "a whole .bed file" = function(t) readPlink(prefix, threads = t)$packed,
    "SNPs of a .bed file out of order and twice" = function(t) readBedSnps(source, status, snps, t),
    "the last individuals of a .bed file, read alone" =
      function(t) readPlink(prefix, keep = 290:301, threads = t)$packed,
    "scattered individuals of a .bed file" = function(t) readPlink(prefix, keep = rows, threads = t)$packed
  )
  for (what in names(packs)) {
    serial <- packs[[what]](1L)
    for (threads in c(2L, 3L, 8L)) expect_identical(packs[[what]](threads), serial, info = paste(what, threads))
  }
  # Subsets and reads against the dense genotypes they hold.
  expect_identical(unpackGenotypes(packs[["rows and SNPs of packed SNPs"]](3L)), unname(ints[rows, snps]))
  expect_identical(unpackGenotypes(packs[["SNPs of a .bed file out of order and twice"]](3L)), unname(ints[, snps]))
  expect_identical(unpackGenotypes(packs[["the last individuals of a .bed file, read alone"]](3L)),
                   unname(ints[290:301, ]))
  expect_identical(unpackGenotypes(packs[["scattered individuals of a .bed file"]](3L)),
                   unname(ints[sort(rows), ]))
  # The first column with another code is named whatever run meets it first.
  bad <- g
  bad[9, 150] <- 0.5
  bad[n, 41] <- -1
  bad[1, 120] <- 3
  for (threads in c(1L, 2L, 3L, 8L)) {
    expect_identical(.Call("mdrPackChecked", bad, status, threads, PACKAGE = "Varnok"), 41, info = threads)
    expect_identical(.Call("mdrPackChecked", ints, status, threads, PACKAGE = "Varnok"), one, info = threads)
  }
})

# The bit of every row as the packed layout defines it, written out in R:
# controls, then cases, each in row order, each class from a 64-bit word.
referencePositions <- function(status) {
  controls <- status == 0
  ifelse(controls, cumsum(controls) - 1, 64 * ceiling(sum(controls) / 64) + cumsum(!controls) - 1)
}

test_that("case masks set the bits of the rows that permutations make cases", {
  set.seed(13)
  permutations <- replicate(5, sample.int(203))
  permutations[, 5] <- 1L  # every row takes row 1's status
  masks <- caseMasks(packed, permutations)
  words <- ceiling(sum(study$status == 0) / 64) + ceiling(sum(study$status == 1) / 64)
  position <- referencePositions(study$status)
  want <- unlist(lapply(seq_len(ncol(permutations)), function(k) {
    bits <- logical(64 * words)
    bits[position[study$status[permutations[, k]] == 1] + 1] <- TRUE
    packBits(bits, "raw")
  }))
  expect_identical(masks, want)
  expect_error(caseMasks(packed, matrix(0L, 203, 1)), "'permutations' must hold rows from 1 to 203")
  expect_error(caseMasks(packed, matrix(1L, 20, 1)), "one row per packed individual")
})

# Damaged packed objects, one per field and kind of fault; each must be
# refused by every entry point that reads packed genotypes, naming the field.
damagedObjects <- function(packed) {
  damage <- function(field, change) {
    x <- packed
    x[[field]] <- change(x[[field]])
    x
  }
  bytesPerPlane <- 8 * sum(ceiling(packed$classSizes / 64))
  setBit <- function(bytes, byte, bit) {
    bytes[byte] <- as.raw(bitwOr(as.integer(bytes[byte]), bitwShiftL(1L, bit)))
    bytes
  }
  # Genotype 0 copied onto genotype 1 for a byte of individuals at SNP 1, and
  # a bit past the controls (the control class does not fill its last word).
  byte <- which(packed$planes[seq_len(bytesPerPlane)] != 0)[1]
  padding <- packed$classSizes[1]
  list(
    list(damage("planes", function(b) replace(b, bytesPerPlane + byte, b[byte] | b[bytesPerPlane + byte])),
         "'planes'.*two genotypes"),
    list(damage("planes", function(b) setBit(b, padding %/% 8 + 1, padding %% 8)), "'planes'.*past the individuals"),
    list(damage("genotypeCounts", function(x) replace(x, 5, x[5] + 1L)), "'genotypeCounts'.*disagree"),
    list(damage("genotypeCounts", function(x) replace(x, 1, -5L)), "'genotypeCounts'"),
    list(damage("missing", function(x) replace(x, 1, x[2])), "'missing'.*listed twice"),
    list(damage("missing", function(x) replace(x, 1, 1e6L)), "'missing'.*outside"),
    list(damage("missing", function(x) replace(x, 1, -1L)), "'missing'.*outside"),
    list(damage("missingStart", function(x) replace(x, 2, x[3] + 1)), "'missingStart'"),
    list(damage("missingStart", function(x) replace(x, 2, 0.5)), "'missingStart'"),
    list(damage("positions", function(x) replace(x, 2, x[1])), "'positions'.*share"),
    list(damage("positions", function(x) replace(x, 1, 5000L)), "'positions'.*outside"),
    list(damage("classSizes", function(x) x + c(1L, -1L, 0L)), "'positions'|'planes'|'genotypeCounts'"),
    list(damage("classSizes", function(x) x + c(1L, 0L, 0L)), "not a list made by mdrPack"),
    list(damage("planes", function(b) b[-1]), "not a list made by mdrPack"),
    list(damage("positions", function(x) x[-1]), "not a list made by mdrPack")
  )
}

test_that("damaged packed genotypes are refused with the field at fault", {
  for (case in damagedObjects(packed)) {
    x <- case[[1]]
    masks <- raw(8 * sum(ceiling(x$classSizes / 64)))
    calls <- list(
      function() mdrScan(x, 2L),
      function() .Call("mdrScanPermuted", x, 2L, 1, "default", masks, 0, Inf, 1L, -1L, PACKAGE = "Varnok"),
      function() packedSubset(x, 1:10),
      function() unpackGenotypes(x),
      function() caseMasks(x, matrix(1L, 203, 1))
    )
    for (call in calls) expect_error(call(), case[[2]], info = deparse(body(call)))
  }
})

test_that("packed genotypes with random damage are refused, never read", {
  big <- simulateStudy(n = 2000, p = 30, seed = 14, missing = 3000)
  p <- packGenotypes(big$geno, big$status)
  set.seed(15)
  for (i in 1:150) {
    x <- p
    field <- sample(c("planes", "genotypeCounts", "missing", "positions"), 1)
    at <- sample(length(x[[field]]), 1)
    if (field == "planes") {
      byte <- as.integer(x$planes[at])
      x$planes[at] <- as.raw(bitwXor(byte, bitwShiftL(1L, sample(0:7, 1))))
    } else {
      x[[field]][at] <- x[[field]][at] + sample(c(-1L, 1L, 64L, 5000L), 1)
    }
    expect_error(mdrScan(x, 2L, topSize = 1L), "^'packed' field", info = paste(field, at))
  }
})

test_that("mdrData objects hold, subset and return the genotypes", {
  x <- mdrData(study$geno, study$status)
  expect_identical(dim(x), c(203L, 9L))
  expect_identical(dimnames(x), list(NULL, colnames(study$geno)))
  integers <- study$geno
  storage.mode(integers) <- "integer"
  expect_identical(as.matrix(x), integers)
  expect_identical(as.matrix(x[c(3, 1), c("rs90", "rs10")]), integers[c(3, 1), c("rs90", "rs10")])
  expect_identical(as.matrix(x[-(1:200), c(TRUE, FALSE)]), integers[-(1:200), c(TRUE, FALSE)])
  expect_identical(x[10:20, ]$status, study$status[10:20] + 0)
  expect_output(print(x), "203 individuals \\(.* cases, .* controls\\), 9 SNPs")
  expect_output(print(mdrData(study$geno)), "203 without a status")
  expect_error(x[, "rs11"], "unknown SNPs: rs11")
  expect_error(x[204, ], "there are only 203 individuals")
  expect_error(x[c(-1, 2), ], "cannot mix")
  # A new status repacks; the genotypes stay.
  flipped <- mdrData(x, 1 - study$status)
  expect_identical(flipped$packed, packGenotypes(study$geno, 1 - study$status))
})

test_that("every user function gives on mdrData objects what it gives on the matrix", {
  strip <- function(r) { r$call <- NULL; r }
  known <- c(rep(TRUE, 180), rep(FALSE, 23))
  partial <- replace(study$status, !known, NA)
  g <- study$geno[known, ]
  s <- study$status[known]
  for (x in list(mdrData(study$geno, partial), mdrData(g, s))) {
    expect_identical(strip(mdrSearch(x, order = 1:3, top = 4)), strip(mdrSearch(g, s, order = 1:3, top = 4)))
    model <- mdrModel(x, snps = c("rs20", "rs40"))
    expect_identical(strip(model), strip(mdrModel(g, s, c("rs20", "rs40"))))
    expect_identical(unname(predict(model, x)[seq_len(sum(known))]), unname(predict(model, g)))
    expect_identical(mdrScore(model, x), mdrScore(model, g, s))
    expect_identical(strip(mdrCV(x, order = 1:2, folds = 3, seed = 2)), strip(mdrCV(g, s, order = 1:2, folds = 3, seed = 2)))
    expect_identical(strip(mdrPermutationTest(x, order = 2, n = 9, seed = 3)),
                     strip(mdrPermutationTest(g, s, order = 2, n = 9, seed = 3)))
  }
  expect_error(mdrSearch(mdrData(g)), "no individual with a case-control status")
})
