"""Russian sentences from a few hundred common words: pronouns and the
present tense of everyday verbs, nouns with the case each verb takes, places,
times, manner words, and numbers written as words with the noun form the
number asks for. Every sentence is grammatical; the same random generator
state always gives the same sentence."""

PRONOUNS = ["я", "ты", "он", "она", "мы", "вы", "они"]
# Index into a verb's forms for each pronoun (он and она share a form).
PERSON = {"я": 0, "ты": 1, "он": 2, "она": 2, "мы": 3, "вы": 4, "они": 5}

NOUN_SUBJECTS = ["мама", "папа", "брат", "сестра", "друг", "подруга", "сосед", "учитель",
                 "врач", "бабушка", "дедушка", "мальчик", "девочка", "студент", "водитель",
                 "директор"]

# Verb forms (я, ты, он/она, мы, вы, они) and the objects each verb takes.
FOOD = ["хлеб", "молоко", "сыр", "мясо", "рыбу", "суп", "кашу", "яблоки", "фрукты",
        "овощи", "салат", "пиццу", "торт"]
TRANSITIVE = [
    ("читаю читаешь читает читаем читаете читают",
     ["книгу", "газету", "письмо", "журнал", "текст", "новости", "сообщение"]),
    ("пишу пишешь пишет пишем пишете пишут", ["письмо", "текст", "сообщение", "отчет", "план"]),
    ("покупаю покупаешь покупает покупаем покупаете покупают",
     FOOD + ["чай", "кофе", "сахар", "воду", "билет", "цветы", "подарок", "машину"]),
    ("делаю делаешь делает делаем делаете делают",
     ["работу", "уроки", "ужин", "обед", "завтрак", "ремонт"]),
    ("слушаю слушаешь слушает слушаем слушаете слушают", ["музыку", "радио", "новости", "учителя"]),
    ("смотрю смотришь смотрит смотрим смотрите смотрят",
     ["фильм", "телевизор", "новости", "футбол"]),
    ("люблю любишь любит любим любите любят",
     ["музыку", "кофе", "чай", "рыбу", "море", "лес", "зиму", "лето", "осень", "весну", "футбол"]),
    ("вижу видишь видит видим видите видят",
     ["дом", "машину", "собаку", "кошку", "город", "реку", "море", "лес", "поезд", "автобус",
      "мост", "дорогу"]),
    ("готовлю готовишь готовит готовим готовите готовят",
     ["ужин", "обед", "завтрак", "суп", "кашу", "рыбу", "мясо", "салат", "торт"]),
    ("открываю открываешь открывает открываем открываете открывают",
     ["окно", "дверь", "магазин", "письмо", "книгу"]),
    ("закрываю закрываешь закрывает закрываем закрываете закрывают", ["окно", "дверь", "магазин"]),
    ("ищу ищешь ищет ищем ищете ищут",
     ["ключ", "телефон", "книгу", "машину", "собаку", "кошку", "работу", "дорогу"]),
    ("мою моешь моет моем моете моют", ["посуду", "машину", "окно", "руки", "пол"]),
    ("ем ешь ест едим едите едят", FOOD),
    ("рисую рисуешь рисует рисуем рисуете рисуют",
     ["дом", "машину", "кошку", "собаку", "море", "лес", "город", "цветы"]),
    ("строю строишь строит строим строите строят", ["дом", "мост", "дорогу", "школу"]),
    ("учу учишь учит учим учите учат", ["слова", "урок", "язык", "стихи"]),
    ("изучаю изучаешь изучает изучаем изучаете изучают",
     ["язык", "историю", "математику", "музыку", "карту"]),
    ("получаю получаешь получает получаем получаете получают",
     ["письмо", "деньги", "подарок", "сообщение", "посылку"]),
    ("отправляю отправляешь отправляет отправляем отправляете отправляют",
     ["письмо", "сообщение", "посылку", "деньги", "отчет"]),
    ("заказываю заказываешь заказывает заказываем заказываете заказывают",
     ["такси", "ужин", "пиццу", "билет", "столик", "кофе"]),
    ("ремонтирую ремонтируешь ремонтирует ремонтируем ремонтируете ремонтируют",
     ["машину", "дом", "телефон", "компьютер", "велосипед"]),
    ("включаю включаешь включает включаем включаете включают",
     ["свет", "радио", "телевизор", "компьютер", "музыку"]),
    ("выключаю выключаешь выключает выключаем выключаете выключают",
     ["свет", "радио", "телевизор", "компьютер", "телефон"]),
]
PLACES = ["дома", "в офисе", "в городе", "на заводе", "в магазине", "в больнице", "в школе",
          "в парке", "в лесу", "на улице", "у реки", "на море", "в деревне", "на кухне",
          "в саду", "на работе", "в библиотеке"]
DIRECTIONS = ["домой", "на работу", "в город", "на море", "в магазин", "в школу", "в деревню",
              "в парк", "на вокзал", "в больницу"]
PEOPLE_DATIVE = ["маме", "папе", "другу", "брату", "сестре", "врачу", "соседу", "учителю",
                 "бабушке", "дедушке", "директору"]
INTRANSITIVE = [
    ("работаю работаешь работает работаем работаете работают", "place"),
    ("гуляю гуляешь гуляет гуляем гуляете гуляют", "place"),
    ("отдыхаю отдыхаешь отдыхает отдыхаем отдыхаете отдыхают", "place"),
    ("сплю спишь спит спим спите спят", "place"),
    ("сижу сидишь сидит сидим сидите сидят", "place"),
    ("стою стоишь стоит стоим стоите стоят", "place"),
    ("бегаю бегаешь бегает бегаем бегаете бегают", "place"),
    ("играю играешь играет играем играете играют", "place"),
    ("еду едешь едет едем едете едут", "direction"),
    ("звоню звонишь звонит звоним звоните звонят", "dative"),
    ("помогаю помогаешь помогает помогаем помогаете помогают", "dative"),
    ("отвечаю отвечаешь отвечает отвечаем отвечаете отвечают", "dative"),
    ("говорю говоришь говорит говорим говорите говорят", "manner"),
    ("думаю думаешь думает думаем думаете думают", "manner"),
]
TIMES = ["сегодня", "завтра", "утром", "вечером", "ночью", "сейчас", "всегда", "часто",
         "иногда", "редко", "обычно", "снова", "теперь", "потом", "рано", "поздно",
         "каждый день", "в субботу", "в понедельник", "летом", "зимой"]
MANNER = ["быстро", "медленно", "тихо", "громко", "хорошо", "плохо", "вместе", "долго",
          "спокойно", "весело"]

# Counted nouns: gender, then the forms after 1, after 2-4, after 5-20.
COUNTED = {
    "час": ("m", "час", "часа", "часов"),
    "день": ("m", "день", "дня", "дней"),
    "минута": ("f", "минута", "минуты", "минут"),
    "рубль": ("m", "рубль", "рубля", "рублей"),
    "книга": ("f", "книга", "книги", "книг"),
    "километр": ("m", "километр", "километра", "километров"),
    "неделя": ("f", "неделя", "недели", "недель"),
    "яблоко": ("n", "яблоко", "яблока", "яблок"),
    "билет": ("m", "билет", "билета", "билетов"),
    "год": ("m", "год", "года", "лет"),
    "страница": ("f", "страница", "страницы", "страниц"),
    "метр": ("m", "метр", "метра", "метров"),
}
UNITS = ["", "один", "два", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять"]
TEENS = ["десять", "одиннадцать", "двенадцать", "тринадцать", "четырнадцать", "пятнадцать",
         "шестнадцать", "семнадцать", "восемнадцать", "девятнадцать"]
TENS = ["", "", "двадцать", "тридцать", "сорок", "пятьдесят", "шестьдесят", "семьдесят",
        "восемьдесят", "девяносто"]
HUNDREDS = ["", "сто", "двести", "триста", "четыреста", "пятьсот", "шестьсот", "семьсот",
            "восемьсот", "девятьсот"]

# Nominative nouns with their gender, and adjectives (m, f, n).
NOUNS_NOMINATIVE = [("дом", "m"), ("город", "m"), ("стол", "m"), ("телефон", "m"),
                    ("компьютер", "m"), ("парк", "m"), ("мост", "m"), ("поезд", "m"),
                    ("автобус", "m"), ("машина", "f"), ("книга", "f"), ("школа", "f"),
                    ("кошка", "f"), ("собака", "f"), ("река", "f"), ("улица", "f"),
                    ("комната", "f"), ("дорога", "f"), ("окно", "n"), ("письмо", "n"),
                    ("море", "n"), ("озеро", "n"), ("кресло", "n"), ("яблоко", "n")]
ADJECTIVES = [("новый", "новая", "новое"), ("старый", "старая", "старое"),
              ("большой", "большая", "большое"), ("маленький", "маленькая", "маленькое"),
              ("красивый", "красивая", "красивое"), ("хороший", "хорошая", "хорошее"),
              ("белый", "белая", "белое"), ("красный", "красная", "красное"),
              ("синий", "синяя", "синее"), ("тихий", "тихая", "тихое"),
              ("чистый", "чистая", "чистое"), ("теплый", "теплая", "теплое")]
GENDER = {"m": 0, "f": 1, "n": 2}
WHERE_NOUNS = ["ключ", "телефон", "книга", "машина", "мама", "папа", "станция", "магазин",
               "школа", "больница", "вокзал", "библиотека", "собака", "кошка"]
WEATHER = ["холодно", "тепло", "жарко", "ветрено", "солнечно", "тихо", "хорошо"]


def number_words(n, gender):
    """n (1..999) in words; the last word agrees with the noun's gender."""
    words = []
    if n >= 100:
        words.append(HUNDREDS[n // 100])
        n %= 100
    if 10 <= n < 20:
        words.append(TEENS[n - 10])
        return words
    if n >= 20:
        words.append(TENS[n // 10])
        n %= 10
    if n == 1:
        words.append({"m": "один", "f": "одна", "n": "одно"}[gender])
    elif n == 2:
        words.append("две" if gender == "f" else "два")
    elif n:
        words.append(UNITS[n])
    return words


def counted(n, noun):
    gender, one, few, many = COUNTED[noun]
    last = n % 100
    if 10 <= last < 20 or last % 10 in (0, 5, 6, 7, 8, 9):
        form = many
    elif last % 10 == 1:
        form = one
    else:
        form = few
    return " ".join(number_words(n, gender) + [form])


def _number(rng):
    roll = rng.random()
    if roll < 0.5:
        return rng.randint(2, 20)
    if roll < 0.85:
        return rng.randint(21, 99)
    return rng.randint(100, 999)


def _subject(rng):
    if rng.random() < 0.6:
        pronoun = rng.choice(PRONOUNS)
        return pronoun, PERSON[pronoun]
    return rng.choice(NOUN_SUBJECTS), 2


def _clause(rng):
    subject, person = _subject(rng)
    if rng.random() < 0.6:
        forms, objects = rng.choice(TRANSITIVE)
        words = [subject, forms.split()[person], rng.choice(objects)]
    else:
        forms, kind = rng.choice(INTRANSITIVE)
        complement = {"place": PLACES, "direction": DIRECTIONS, "dative": PEOPLE_DATIVE,
                      "manner": MANNER}[kind]
        words = [subject, forms.split()[person], rng.choice(complement)]
    roll = rng.random()
    if roll < 0.25:
        words.append(rng.choice(TIMES))
    elif roll < 0.4:
        words.insert(0, rng.choice(TIMES))
    elif roll < 0.5:
        words.append(rng.choice(MANNER))
    return " ".join(words)


def _sentence_body(rng):
    roll = rng.random()
    if roll < 0.42:
        return _clause(rng), "."
    if roll < 0.54:
        return _clause(rng) + rng.choice([", а ", ", и ", ", но "]) + _clause(rng), "."
    if roll < 0.62:
        return "у меня есть " + counted(_number(rng), rng.choice(list(COUNTED))), "."
    if roll < 0.68:
        return rng.choice(["это стоит ", "билет стоит ", "обед стоит "]) + \
            counted(_number(rng), "рубль"), "."
    if roll < 0.74:
        noun = rng.choice(["минута", "час", "день", "неделя", "год"])
        return rng.choice(["мы ждали ", "осталось ", "прошло ", "я работал ", "она спала "]) + \
            counted(_number(rng), noun), "."
    if roll < 0.78:
        return rng.choice(["до города ", "до моря ", "до дома "]) + \
            counted(_number(rng), rng.choice(["километр", "метр"])), "."
    if roll < 0.85:
        noun, gender = rng.choice(NOUNS_NOMINATIVE)
        adjective = rng.choice(ADJECTIVES)[GENDER[gender]]
        lead = rng.choice(["это ", "у нас ", "там ", "здесь ", ""])
        return lead + adjective + " " + noun, "."
    if roll < 0.89:
        return "где " + rng.choice(WHERE_NOUNS), "?"
    if roll < 0.94:
        forms, _ = rng.choice(TRANSITIVE)
        pronoun = rng.choice(["ты", "вы", "он", "она", "они"])
        return "что " + pronoun + " " + forms.split()[PERSON[pronoun]] + \
            rng.choice(["", " " + rng.choice(TIMES)]), "?"
    return rng.choice(["сегодня ", "завтра ", "утром ", "вечером ", "летом ", "зимой "]) + \
        rng.choice(["очень ", ""]) + rng.choice(WEATHER), "."


def sentence(rng):
    """One sentence, capitalised and ending with its punctuation mark."""
    body, mark = _sentence_body(rng)
    return body[0].upper() + body[1:] + mark


def words_of(text):
    """The words of a text for scoring: lower case, punctuation removed."""
    cleaned = "".join(c if c.isalnum() or c.isspace() else " " for c in text.lower())
    return cleaned.replace("ё", "е").split()


def held_back(text):
    """Whether a sentence belongs to the tenth that only the held-back
    recordings speak: the corpus never holds it, so the recordings score
    sentences the model has not heard, drawn as the corpus's are."""
    import zlib
    return zlib.crc32(" ".join(words_of(text)).encode("utf-8")) % 10 == 0


def vocabulary_words():
    """Every word form the generator can write (lower case)."""
    words = set(PRONOUNS) | set(NOUN_SUBJECTS) | set(TIMES) | set(MANNER) | set(WEATHER)
    for forms, objects in TRANSITIVE:
        words |= set(forms.split()) | set(objects)
    for forms, _ in INTRANSITIVE:
        words |= set(forms.split())
    for group in (PLACES, DIRECTIONS, PEOPLE_DATIVE, WHERE_NOUNS, TIMES, UNITS, TEENS, TENS,
                  HUNDREDS):
        for phrase in group:
            words |= set(phrase.split())
    for _, *forms in COUNTED.values():
        words |= set(forms)
    for noun, _ in NOUNS_NOMINATIVE:
        words.add(noun)
    for forms in ADJECTIVES:
        words |= set(forms)
    words |= {"одна", "одно", "две", "у", "меня", "есть", "это", "стоит", "билет", "обед",
              "мы", "ждали", "осталось", "прошло", "работал", "спала", "до", "города", "моря",
              "дома", "нас", "там", "здесь", "где", "что", "очень", "а", "и", "но"}
    words.discard("")
    return words


# A compact grammar for a model that one training run on a few cores can
# learn: every slot combines freely with every other, so a short word list
# still gives many thousands of distinct sentences. `Grammar(limit)` keeps the
# first entries of each slot so that at most `limit` word forms remain.
COMPACT_SUBJECTS = ["я", "ты", "он", "она", "мы", "вы", "они", "мама", "папа", "брат",
                    "сестра", "друг"]
COMPACT_TRANSITIVE = ["вижу видишь видит видим видите видят",
                      "покупаю покупаешь покупает покупаем покупаете покупают",
                      "ищу ищешь ищет ищем ищете ищут",
                      "люблю любишь любит любим любите любят",
                      "рисую рисуешь рисует рисуем рисуете рисуют"]
COMPACT_OBJECTS = ["книгу", "машину", "собаку", "кошку", "дом", "хлеб", "цветы", "подарок",
                   "телефон", "ключ", "письмо", "молоко"]
COMPACT_INTRANSITIVE = ["работаю работаешь работает работаем работаете работают",
                        "гуляю гуляешь гуляет гуляем гуляете гуляют",
                        "отдыхаю отдыхаешь отдыхает отдыхаем отдыхаете отдыхают",
                        "сижу сидишь сидит сидим сидите сидят",
                        "играю играешь играет играем играете играют"]
COMPACT_PLACES = ["дома", "в парке", "на работе", "в городе", "на улице", "в школе", "в саду"]
COMPACT_TIMES = ["сегодня", "завтра", "утром", "вечером", "сейчас", "всегда", "часто",
                 "иногда", "потом", "снова"]
# Counted nouns from COUNTED, and the nominative nouns a question asks for.
COMPACT_COUNTED = ["рубль", "книга", "яблоко", "билет"]
COMPACT_WHERE = ["ключ", "телефон", "книга", "машина", "мама", "папа", "собака", "кошка"]


class Grammar:
    """The compact grammar limited to at most `limit` word forms (0: the
    whole of it), or the full grammar of a few hundred words (`limit` None)."""

    def __init__(self, limit=None):
        self.full = limit is None
        if self.full:
            return
        low, high = 0.0, 1.0
        if limit and len(self._limited(1.0).words()) > limit:
            for _ in range(30):
                middle = (low + high) / 2
                if len(self._limited(middle).words()) <= limit:
                    low = middle
                else:
                    high = middle
            self._take(low)
        else:
            self._take(1.0)

    def _limited(self, fraction):
        grammar = Grammar.__new__(Grammar)
        grammar.full = False
        grammar._take(fraction)
        return grammar

    def _take(self, fraction):
        def first(items, least=1):
            return items[:max(least, int(round(len(items) * fraction)))]
        self.fraction = fraction
        self.subjects = first(COMPACT_SUBJECTS, 3)
        self.transitive = first(COMPACT_TRANSITIVE)
        self.objects = first(COMPACT_OBJECTS, 3)
        self.intransitive = first(COMPACT_INTRANSITIVE)
        self.places = first(COMPACT_PLACES, 2)
        self.times = first(COMPACT_TIMES, 2)
        self.counted = first(COMPACT_COUNTED)
        self.where = first(COMPACT_WHERE, 2)
        # Numbers: units always (2-9), teens and tens as the fraction allows.
        self.numbers = list(range(2, 10))
        self.numbers += list(range(10, 20))[:int(round(10 * fraction))]
        tens = list(range(20, 100, 10))[:int(round(8 * fraction))]
        self.numbers += [t + u for t in tens for u in range(0, 10)]

    def sentence(self, rng):
        """One sentence, capitalised and ending with its punctuation mark."""
        if self.full:
            return sentence(rng)
        body, mark = self._body(rng)
        return body[0].upper() + body[1:] + mark

    def _clause(self, rng, transitive):
        subject = rng.choice(self.subjects)
        person = PERSON.get(subject, 2)
        if transitive:
            words = [subject, rng.choice(self.transitive).split()[person],
                     rng.choice(self.objects)]
        else:
            words = [subject, rng.choice(self.intransitive).split()[person],
                     rng.choice(self.places)]
        roll = rng.random()
        if roll < 0.3:
            words.append(rng.choice(self.times))
        elif roll < 0.5:
            words.insert(0, rng.choice(self.times))
        return " ".join(words)

    def _body(self, rng):
        roll = rng.random()
        if roll < 0.45:
            return self._clause(rng, True), "."
        if roll < 0.65:
            return self._clause(rng, False), "."
        if roll < 0.75:
            return self._clause(rng, rng.random() < 0.5) + rng.choice([", а ", ", и "]) + \
                self._clause(rng, rng.random() < 0.5), "."
        if roll < 0.85:
            return "у меня есть " + counted(rng.choice(self.numbers),
                                            rng.choice(self.counted)), "."
        if roll < 0.9:
            return "это стоит " + counted(rng.choice(self.numbers), "рубль"), "."
        return "где " + rng.choice(self.where), "?"

    def words(self):
        """Every word form the grammar can write (lower case)."""
        if self.full:
            return vocabulary_words()
        words = set(self.subjects) | set(self.objects) | set(self.times) | set(self.where)
        for forms in self.transitive + self.intransitive:
            # Only the forms some subject of the list asks for.
            forms = forms.split()
            words |= {forms[PERSON.get(s, 2)] for s in self.subjects}
        for place in self.places:
            words |= set(place.split())
        for n in self.numbers:
            for noun in self.counted + ["рубль"]:
                words |= set(counted(n, noun).split())
        words |= {"у", "меня", "есть", "это", "стоит", "где", "а", "и"}
        return words
