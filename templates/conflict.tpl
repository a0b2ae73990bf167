{{define "title"}}{{T "Changed meanwhile"}}{{end}}
{{define "content"}}
<h1>{{T "Changed meanwhile"}}</h1>
<p>{{T "Someone saved this record after you opened it. Compare the stored values with yours and choose which to keep."}}</p>
<table class="card" data-conflict>
  <thead><tr><th scope="col">{{T "Field"}}</th><th scope="col">{{T "Stored value"}}</th><th scope="col">{{T "Your value"}}</th></tr></thead>
  <tbody>
    {{range .Fields}}<tr><th scope="row">{{.Field}}</th><td data-stored>{{.Stored}}</td><td data-yours>{{.Yours}}</td></tr>{{end}}
  </tbody>
</table>
<form method="post" action="{{.SubmitUrl}}">
  <input type="hidden" name="version" value="{{.Version}}">
  {{range .Posted}}<input type="hidden" name="{{.Key}}" value="{{.Value}}">{{end}}
  <div class="buttons">
    <button type="submit">{{T "Apply mine"}}</button>
    <a class="button secondary" href="{{.StoredUrl}}">{{T "Take the stored values"}}</a>
  </div>
</form>
{{end}}
